// The telnet filter: wire bytes in chunks through the decoder, and data through the
// encoder into a bounded buffer.
#include <cstdlib>
#include <vector>

#include "platform/line/telnet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 97;
  plat::TelnetDecoder decoder;
  plat::TelnetReplies replies;
  if (data[0] & 0x80) decoder.Offer(replies);
  std::vector<uint8_t> out(chunk);
  for (size_t at = 1; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    replies.size = data[at] & 1 ? 0 : replies.size;  // the line sometimes takes the answers
    const size_t got = decoder.Feed(data + at, n, out.data(), replies);
    if (got > n || replies.size > replies.bytes.size()) abort();
  }
  // The encoder: every byte is taken or reported as not taken; 255 is doubled.
  std::vector<uint8_t> wire(chunk + 1);
  size_t at = 1;
  while (at < size) {
    size_t consumed = 0;
    const size_t len = plat::TelnetEncode(data + at, size - at, wire.data(), wire.size(), consumed);
    if (len > wire.size() || consumed > size - at || consumed == 0) abort();
    size_t expected = 0;
    for (size_t i = 0; i < consumed; ++i) expected += data[at + i] == plat::kTelnetIac ? 2 : 1;
    if (len != expected) abort();
    at += consumed;
  }
  return 0;
}
