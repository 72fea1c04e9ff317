// The renderer's bytes fed to libvterm must reproduce the screen memory: every glyph, PC
// colour, blink and the cursor, with no scrolling and no control byte from a cell.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/terminal/cp437.h"
#include "platform/terminal/render.h"
#include "vterm_screen.h"

using plat::Frame;
using plat::RenderFrame;
using plat::RenderState;
using testing_support::VtermScreen;

namespace {

constexpr int kCols = plat::kScreenCols;
constexpr int kRows = plat::kScreenRows;

void SetCell(Frame& f, int col, int row, uint8_t ch, uint8_t attr) {
  size_t at = (row - 1) * kCols * 2 + (col - 1) * 2;
  f.cells[at] = ch;
  f.cells[at + 1] = attr;
}

uint8_t CharAt(const Frame& f, int col, int row) { return f.cells[(row - 1) * kCols * 2 + (col - 1) * 2]; }
uint8_t AttrAt(const Frame& f, int col, int row) {
  return f.cells[(row - 1) * kCols * 2 + (col - 1) * 2 + 1];
}

// Every cell 0..255 and every attribute 0..255 appear, in changing pairs.
Frame AllGlyphsFrame() {
  Frame f;
  for (int i = 0; i < kCols * kRows; ++i)
    SetCell(f, i % kCols + 1, i / kCols + 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 11 + i / 256));
  f.cursorCol = 17;
  f.cursorRow = 9;
  return f;
}

// Compares the terminal with the frame; returns a description of the first mismatches.
std::string Differences(const VtermScreen& term, const Frame& f) {
  std::string out;
  int shown = 0;
  for (int row = 1; row <= kRows; ++row)
    for (int col = 1; col <= kCols; ++col) {
      uint8_t ch = CharAt(f, col, row), attr = AttrAt(f, col, row);
      uint32_t glyph = ch == 0 ? ' ' : plat::Cp437ToUnicode(ch);
      testing_support::VtCell c = term.Cell(col, row);
      bool ok = c.ch == glyph && c.fg == (attr & 0x0F) && c.bg == ((attr >> 4) & 7) &&
                c.blink == ((attr & 0x80) != 0) && !c.bold && !c.reverse;
      if (!ok && shown++ < 5) {
        char line[200];
        snprintf(line, sizeof line,
                 "cell %d,%d byte %02X attr %02X: got U+%04X fg %d bg %d blink %d bold %d\n", col,
                 row, ch, attr, c.ch, c.fg, c.bg, c.blink, c.bold);
        out += line;
      }
    }
  if (term.CursorCol() != f.cursorCol || term.CursorRow() != f.cursorRow)
    out += "cursor at " + std::to_string(term.CursorCol()) + "," + std::to_string(term.CursorRow()) +
           " instead of " + std::to_string(f.cursorCol) + "," + std::to_string(f.cursorRow) + "\n";
  if (term.CursorVisible() == f.cursorHidden) out += "cursor visibility wrong\n";
  if (term.ScrolledLines() != 0) out += "the terminal scrolled\n";
  return out;
}

// Only ESC, CR and LF may appear below 20h (and never DEL): a cell's byte is always its glyph.
std::string ControlBytes(const std::string& bytes) {
  std::string bad;
  for (unsigned char b : bytes)
    if ((b < 0x20 && b != 0x1B && b != '\r' && b != '\n') || b == 0x7F) bad += std::to_string(b) + " ";
  return bad;
}

TEST(ConsoleRender, FullFrameShowsEveryGlyphAndAttribute) {
  VtermScreen term(30, 100);  // larger than the door's screen, with old text on it
  term.Feed("old shell text\r\n$ prompt");
  RenderState state;
  Frame f = AllGlyphsFrame();
  std::string bytes;
  RenderFrame(state, f, bytes);
  term.Feed(bytes);
  EXPECT_EQ(Differences(term, f), "");
  EXPECT_EQ(ControlBytes(bytes), "");
  for (int row = 1; row <= 30; ++row)
    for (int col = 1; col <= 100; ++col)
      if (row > kRows || col > kCols) {
        ASSERT_EQ(term.Cell(col, row).ch, 0u) << "left over at " << col << "," << row;
      }

  // The same in a terminal of exactly 80 x 25, hidden cursor.
  VtermScreen exact(kRows, kCols);
  RenderState fresh;
  f.cursorHidden = true;
  bytes.clear();
  RenderFrame(fresh, f, bytes);
  exact.Feed(bytes);
  EXPECT_EQ(Differences(exact, f), "");
  // Autowrap is left off: more glyphs at the last column of the last row never scroll.
  exact.Feed("\x1b[25;80HQW");
  EXPECT_EQ(exact.ScrolledLines(), 0);
  EXPECT_EQ(exact.Cell(80, 25).ch, static_cast<uint32_t>('W'));
}

TEST(ConsoleRender, SmallChangesWriteFewBytes) {
  VtermScreen term(kRows, kCols);
  RenderState state;
  Frame f = AllGlyphsFrame();
  std::string bytes;
  RenderFrame(state, f, bytes);
  term.Feed(bytes);

  struct Step {
    const char* what;
    void (*change)(Frame&);
    size_t maxBytes;
  };
  const Step steps[] = {
      {"nothing", [](Frame&) {}, 0},
      // Move there (8), colours and blink (11), the glyph, move back to the cursor (7).
      {"one cell", [](Frame& g) { SetCell(g, 40, 12, 'X', 0x9E); }, 28},
      {"one cell, same attribute", [](Frame& g) { SetCell(g, 41, 12, 'Y', 0x9E); }, 16},
      {"bottom-right cell", [](Frame& g) { SetCell(g, 80, 25, 0xDB, 0x4F); }, 30},
      {"cursor only", [](Frame& g) { g.cursorCol = 3, g.cursorRow = 4; }, 8},
      {"cursor hidden", [](Frame& g) { g.cursorHidden = true; }, 6},
      {"cursor shown", [](Frame& g) { g.cursorHidden = false; }, 6},
  };
  for (const Step& step : steps) {
    step.change(f);
    bytes.clear();
    RenderFrame(state, f, bytes);
    term.Feed(bytes);
    EXPECT_LE(bytes.size(), step.maxBytes) << step.what << ": " << testing::PrintToString(bytes);
    EXPECT_EQ(Differences(term, f), "") << step.what;
  }
}

// Random edits of every kind; after each diff the terminal must equal the frame.
TEST(ConsoleRender, DiffsKeepTheTerminalEqualToTheFrame) {
  VtermScreen term(kRows, kCols);
  RenderState state;
  Frame f;
  for (int i = 0; i < kCols * kRows; ++i) SetCell(f, i % kCols + 1, i / kCols + 1, ' ', 7);
  std::mt19937 rng(437);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (int step = 0; step < 400; ++step) {
    switch (pick(5)) {
      case 0:  // a few scattered cells
        for (int k = pick(6); k >= 0; --k) SetCell(f, pick(kCols) + 1, pick(kRows) + 1, pick(256), pick(256));
        break;
      case 1: {  // a run of text in one attribute, as output writes it
        int row = pick(kRows) + 1, col = pick(kCols) + 1, len = pick(kCols), attr = pick(256);
        for (int c = col; c < col + len && c <= kCols; ++c) SetCell(f, c, row, 'a' + pick(26), attr);
        break;
      }
      case 2:  // the window scrolls up one row
        std::copy(f.cells.begin() + kCols * 2, f.cells.end(), f.cells.begin());
        for (int c = 1; c <= kCols; ++c) SetCell(f, c, kRows, ' ', 7);
        break;
      case 3:  // cells changed with gaps of equal cells between them
        for (int c = pick(8) + 1; c <= kCols; c += pick(6) + 2) SetCell(f, c, 5, pick(256), AttrAt(f, c, 5));
        break;
      default:
        break;
    }
    f.cursorCol = pick(kCols) + 1;
    f.cursorRow = pick(kRows) + 1;
    f.cursorHidden = pick(4) == 0;
    std::string bytes;
    RenderFrame(state, f, bytes);
    term.Feed(bytes);
    ASSERT_EQ(Differences(term, f), "") << "after step " << step;
    ASSERT_EQ(ControlBytes(bytes), "") << "after step " << step;
  }
}

TEST(ConsoleRender, UnknownStateRedrawsEverything) {
  VtermScreen term(kRows, kCols);
  RenderState state;
  Frame f = AllGlyphsFrame();
  std::string bytes;
  RenderFrame(state, f, bytes);
  term.Feed(bytes);
  term.Feed("\x1b[2J\x1b[Hgarbage");  // someone else wrote to the terminal
  state = RenderState{};
  bytes.clear();
  RenderFrame(state, f, bytes);
  term.Feed(bytes);
  EXPECT_EQ(Differences(term, f), "");
}

// A terminal shorter than the screen is a window onto it: the bar's two rows at its bottom,
// above them as many rows of the text window as fit, following the cursor. Each case moves
// the cursor along a path, drawing after each step on one terminal; then every row of it
// must be the screen row the window puts there, and the cursor on its cell.
TEST(ConsoleRender, ShortTerminalShowsTheBarAndAWindowThatFollowsTheCursor) {
  struct Case {
    const char* name;
    int rows;
    std::vector<int> cursorRows;  // the cursor's screen row at each frame
    int top;                      // the first text row shown at the end
  };
  const Case cases[] = {
      {"80 x 25: the whole screen", 25, {23, 1}, 1},
      {"80 x 24, cursor at the top", 24, {1}, 1},
      {"80 x 24, cursor on the last text row", 24, {23}, 2},
      {"80 x 23, cursor on the last text row", 23, {23}, 3},
      {"80 x 12, cursor at the top", 12, {1}, 1},
      {"80 x 12, cursor in the middle", 12, {16}, 7},
      {"80 x 12, cursor near the bottom", 12, {22}, 13},
      {"80 x 12, cursor up inside the window: it stays", 12, {16, 9}, 7},
      {"80 x 12, cursor up above the window: it follows", 12, {16, 3}, 3},
      {"80 x 12, cursor in the bar: the window stays", 12, {16, 25, 24}, 7},
      {"80 x 12, down again after the bar", 12, {16, 25, 23}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame screen;
    for (int row = 1; row <= kRows; ++row) {
      const std::string text = (row > kRows - 2 ? "bar " : "text ") + std::to_string(row);
      for (int col = 1; col <= kCols; ++col)
        SetCell(screen, col, row, col <= static_cast<int>(text.size()) ? text[col - 1] : '.', row > kRows - 2 ? 0x1F : 7);
    }
    VtermScreen term(c.rows, kCols);
    RenderState state;
    Frame view;
    for (int cursorRow : c.cursorRows) {
      screen.cursorRow = cursorRow;
      screen.cursorCol = 5;
      plat::WindowFrame(screen, c.rows, state.windowTop, view);
      std::string bytes;
      RenderFrame(state, view, bytes);
      term.Feed(bytes);
    }
    EXPECT_EQ(term.ScrolledLines(), 0);
    const int textRows = c.rows >= kRows ? kRows : c.rows - 2;
    auto screenRowAt = [&](int termRow) {
      return termRow <= textRows ? c.top + termRow - 1 : kRows - (c.rows - termRow);
    };
    for (int termRow = 1; termRow <= c.rows; ++termRow) {
      const int row = screenRowAt(termRow);
      for (int col = 1; col <= kCols; ++col) {
        const testing_support::VtCell cell = term.Cell(col, termRow);
        ASSERT_EQ(cell.ch, CharAt(screen, col, row)) << "terminal row " << termRow << " col " << col;
        ASSERT_EQ(cell.bg, (AttrAt(screen, col, row) >> 4) & 7) << "terminal row " << termRow;
      }
    }
    EXPECT_EQ(screenRowAt(term.CursorRow()), c.cursorRows.back()) << "cursor on terminal row " << term.CursorRow();
    EXPECT_EQ(term.CursorCol(), 5);
  }
}

}  // namespace
