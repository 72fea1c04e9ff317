// The UTF-8 input filter: the caller's bytes in chunks (sequences cut at every place), and
// the door's bytes through the glyph encoder and back.
#include <cstdlib>
#include <vector>

#include "platform/line/utf8_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 17;
  plat::Utf8ToCp437 decoder;
  std::vector<uint8_t> out(chunk + 1);
  for (size_t at = 1; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    if (decoder.Feed(data + at, n, out.data()) > n + 1) abort();
  }
  // Printable door bytes come back from the caller's terminal as they went out.
  std::vector<uint8_t> text;
  for (size_t i = 1; i < size; ++i)
    if (data[i] >= 0x20 && data[i] != 0x7F) text.push_back(data[i]);
  std::vector<uint8_t> wire(4 * chunk + 4);
  std::vector<uint8_t> back(wire.size() + 1);
  std::vector<uint8_t> seen;
  plat::Utf8ToCp437 reader;
  for (size_t at = 0; at < text.size();) {
    size_t consumed = 0;
    const size_t len = plat::Cp437ToUtf8(text.data() + at, text.size() - at, wire.data(), wire.size(), consumed);
    if (len > wire.size() || consumed == 0 || consumed > text.size() - at) abort();
    const size_t got = reader.Feed(wire.data(), len, back.data());
    seen.insert(seen.end(), back.begin(), back.begin() + static_cast<long>(got));
    at += consumed;
  }
  if (seen != text) abort();
  return 0;
}
