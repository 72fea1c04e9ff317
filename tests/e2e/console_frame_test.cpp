// The sysop's terminal as a terminal emulator shows it: a known screen memory drawn on a
// pty, rendered with libvterm, cell by cell.
#include <gtest/gtest.h>

#include "door_process.h"

using namespace testing_support;

namespace {

// A probe program draws a computed pattern over the whole 80x25 screen, and the test recomputes
// that pattern to check what the emulator shows. Once the full picture matches, one key makes the
// probe change a single cell, and the growth of the sysop byte stream measures what that update
// costs. A last key ends the probe.
constexpr int kTimeout = 10000;

TEST(ConsoleFrame, EveryGlyphAndColourArrivesAndOneCellCostsFewBytes) {
  DoorOptions o;
  o.binary = std::string(TEST_PROGRAMS_DIR) + "/screen_probe";
  DoorProcess probe;
  ASSERT_TRUE(probe.Start(o));
  auto expected = [](int col, int row) {
    // Character and attribute both follow from the zero-based cell index, modulo 256. Cell 80,25
    // has index 1999, so the character is CFh and 1999 * 11 gives attribute E5h: foreground 5,
    // background 6, blinking.
    int i = (row - 1) * 80 + (col - 1);
    return std::pair<uint8_t, uint8_t>(static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i * 11) & 0xFF));
  };
  // The last cell is drawn last: wait for it.
  auto [lastCh, lastAttr] = expected(80, 25);
  ASSERT_TRUE(probe.WaitSysop([&](const TermView& v) { return v.Cell(80, 25).ch == Cp437ToUnicode(lastCh); },
                              kTimeout));
  (void)lastAttr;
  TermView& view = probe.SysopScreen();
  int wrong = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      auto [ch, attr] = expected(col, row);
      TermCell cell = view.Cell(col, row);
      bool same = cell.ch == Cp437ToUnicode(ch) && cell.fg == (attr & 0x0F) &&
                  cell.bg == ((attr >> 4) & 0x07) && cell.blink == ((attr & 0x80) != 0);
      // Mismatches past the fifth are counted but not printed.
      if (!same && ++wrong <= 5)
        ADD_FAILURE() << "cell " << col << "," << row << ": char " << int(ch) << " attr " << int(attr)
                      << " shown as U+" << std::hex << cell.ch << std::dec << " fg " << cell.fg
                      << " bg " << cell.bg << " blink " << cell.blink;
    }
  }
  EXPECT_EQ(wrong, 0);

  size_t before = probe.SysopBytes().size();
  probe.SendSysop("x");
  ASSERT_TRUE(probe.WaitSysop([](const TermView& v) { return v.Cell(40, 12).ch == 'Z'; }, kTimeout));
  size_t cost = probe.SysopBytes().size() - before;
  EXPECT_LE(cost, 40u) << "one changed cell should cost a cursor move, a colour and a glyph";
  EXPECT_EQ(probe.SysopScreen().Cell(40, 12).fg, 14);
  EXPECT_EQ(probe.SysopScreen().Cell(40, 12).bg, 1);
  probe.SendSysop("q");
  EXPECT_EQ(probe.Wait(kTimeout), 0);
}

}  // namespace
