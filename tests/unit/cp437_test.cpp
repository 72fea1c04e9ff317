// Code page 437 against an independent codec (glibc's IBM437), the PC glyphs of the
// control bytes, the UTF-8 the renderer sends, and the variants accepted from the keyboard.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/cp437.h"

namespace {

// Converts with iconv; returns false when it fails.
bool Convert(const char* to, const char* from, std::string in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(64, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return r != static_cast<size_t>(-1) && inLeft == 0;
}

uint32_t Utf32(const std::string& le) {
  uint32_t cp = 0;
  for (int i = 3; i >= 0; --i) cp = cp << 8 | static_cast<uint8_t>(le[i]);
  return cp;
}

TEST(Cp437, PrintableBytesMatchGlibc) {
  std::string probe;
  if (!Convert("UTF-32LE", "IBM437", "A", probe)) GTEST_SKIP() << "glibc has no IBM437 converter";
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F) continue;  // DEL in the codec, the house glyph on a PC screen
    std::string out;
    ASSERT_TRUE(Convert("UTF-32LE", "IBM437", std::string(1, static_cast<char>(b)), out)) << b;
    EXPECT_EQ(plat::Cp437ToUnicode(static_cast<uint8_t>(b)), Utf32(out)) << "byte " << b;
  }
}

// The IBM PC graphic glyphs of 01h..1Fh and 7Fh (Unicode's IBMGRAPH.TXT); 00h is kept as
// U+0000 for the round trip.
TEST(Cp437, ControlBytesShowThePcGlyphs) {
  const uint32_t kIbmGraph[32] = {0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                  0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                  0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                  0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  std::vector<std::pair<uint8_t, uint32_t>> rows;
  for (int b = 0; b < 32; ++b) rows.emplace_back(static_cast<uint8_t>(b), kIbmGraph[b]);
  rows.emplace_back(0x7F, 0x2302);
  for (auto [b, cp] : rows) EXPECT_EQ(plat::Cp437ToUnicode(b), cp) << int(b);
  const plat::Utf8Glyph& nul = plat::Cp437Glyph(0);
  EXPECT_EQ(std::string(nul.bytes, nul.length), " ") << "a NUL cell shows as a blank";
}

// The glyph bytes are well-formed UTF-8 of the byte's code point, and every byte comes
// back from its code point.
TEST(Cp437, GlyphsRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    const plat::Utf8Glyph& g = plat::Cp437Glyph(static_cast<uint8_t>(b));
    std::string out;
    ASSERT_TRUE(Convert("UTF-32LE", "UTF-8", std::string(g.bytes, g.length), out)) << b;
    uint32_t cp = b == 0 ? ' ' : plat::Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_EQ(Utf32(out), cp) << "byte " << b;
    EXPECT_EQ(plat::UnicodeToCp437(plat::Cp437ToUnicode(static_cast<uint8_t>(b))), b) << "byte " << b;
  }
}

TEST(Cp437, VariantsAreAccepted) {
  const std::pair<uint32_t, int> rows[] = {
      {0x25B6, 0x10}, {0x25C0, 0x11}, {0x2043, 0x16}, {0x2319, 0x1C}, {0x03B2, 0xE1},
      {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2205, 0xED}, {0x2208, 0xEE}, {0x220E, 0xFE},
      {0x2022, 0x07},  // the bullet stays 07h's glyph
      {0x20AC, -1},    // the euro sign has no byte
      {0x1F600, -1},
  };
  for (auto [cp, b] : rows) {
    std::optional<uint8_t> got = plat::UnicodeToCp437(cp);
    if (b < 0) {
      EXPECT_FALSE(got.has_value()) << std::hex << cp;
    } else {
      EXPECT_EQ(got, b) << std::hex << cp;
    }
  }
}

}  // namespace
