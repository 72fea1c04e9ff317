// Code page 437, the PC's character set: bytes to Unicode (the screen glyphs of the control
// bytes included) and back, for the sysop's terminal.
#pragma once
#include <cstdint>
#include <optional>

namespace plat {

// The byte's code point; 0x01-0x1F and 0x7F are their PC screen glyphs, 0x00 is U+0000.
uint32_t Cp437ToUnicode(uint8_t byte);

// The glyph a PC shows for the byte, as UTF-8: as above, with 0x00 shown as a blank.
struct Utf8Glyph {
  char bytes[3];
  uint8_t length;
};
const Utf8Glyph& Cp437Glyph(uint8_t byte);

// The byte for a code point, accepting the known variant code points of some bytes
// (U+25B6 for 10h, U+03B2 for E1h, ...); none when code page 437 has no such character.
std::optional<uint8_t> UnicodeToCp437(uint32_t codePoint);

}  // namespace plat
