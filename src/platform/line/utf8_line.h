// UTF-8 on the caller's line for a terminal that does not speak code page 437: the door's
// bytes go out as their CP437 glyphs, the caller's typed UTF-8 comes in as CP437 bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// The caller's UTF-8 to code page 437. A character with no CP437 form, one whose byte
// would be a control code, and every malformed sequence (one "?" per maximal bad part, as
// Unicode recommends) become "?". A sequence cut at the end of one feed is finished by
// the next.
class Utf8ToCp437 {
 public:
  // Decodes n bytes into out, which must have room for n + 1 bytes; returns the count.
  size_t Feed(const uint8_t* in, size_t n, uint8_t* out);
  void Reset() { need_ = 0; }

 private:
  uint32_t codePoint_ = 0;
  uint8_t need_ = 0;  // continuation bytes still to come
  uint8_t low_ = 0x80, high_ = 0xBF;  // the range the next continuation byte must be in
};

// The door's bytes as the caller's UTF-8: 00h-7Eh as they are (controls stay controls),
// 7Fh-FFh as their CP437 glyphs. Encodes whole glyphs while they fit in cap; consumed
// tells how many door bytes that took.
size_t Cp437ToUtf8(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& consumed);

}  // namespace plat
