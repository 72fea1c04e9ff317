// The sysop's key decoder: terminal bytes in bursts, the lone-ESC timer running out
// between some of them.
#include <cstdlib>
#include <initializer_list>

#include "platform/terminal/key_decoder.h"

namespace {

size_t keys = 0;
void CountKey(void*, uint16_t) { ++keys; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each burst: a length byte (high bit: the timer runs out after it), then its bytes.
  plat::KeyDecoder decoder(CountKey, nullptr);
  keys = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t head = data[at++];
    size_t n = head & 0x3F;
    if (n > size - at) n = size - at;
    decoder.Feed(data + at, n);
    if ((head & 0x80) && decoder.Pending()) decoder.Flush();
    at += n;
  }
  decoder.Flush();
  if (decoder.Pending()) abort();
  // Every match takes at least one byte and no more than it was given (at most what the
  // decoder holds: 32 bytes).
  const size_t n = size < 32 ? size : 32;
  for (bool final : {false, true}) {
    if (n == 0) break;
    const plat::KeyMatch m = plat::MatchKey(data, n, final);
    if (m.kind != plat::KeyMatchKind::Partial && (m.length == 0 || m.length > n)) abort();
    if (final && m.kind == plat::KeyMatchKind::Partial) abort();
  }
  return 0;
}
