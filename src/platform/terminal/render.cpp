// The diff renderer. Cells equal to what the terminal shows are skipped; a gap is crossed
// by re-sending the equal cells when that is shorter than a cursor move. After a glyph in
// the last column the cursor is taken as unknown (terminals differ on the pending wrap).
#include "platform/terminal/render.h"

#include <cstring>

#include "platform/terminal/cp437.h"

namespace plat {
namespace {

// PC colour number (0 black, 1 blue, ... 6 brown, 7 grey) -> ANSI colour number.
constexpr char kPcToAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// Gaps up to this many cells may be re-sent instead of moving the cursor.
constexpr int kMaxResendGap = 4;

void AppendNumber(std::string& out, int n) {
  if (n >= 10) AppendNumber(out, n / 10);
  out += static_cast<char>('0' + n % 10);
}

void AppendMove(std::string& out, int col, int row) {
  out += "\x1b[";
  if (row != 1 || col != 1) {
    AppendNumber(out, row);
    if (col != 1) {
      out += ';';
      AppendNumber(out, col);
    }
  }
  out += 'H';
}

// The SGR that changes the terminal from attribute `from` (-1: unknown) to `to`. Bright
// foregrounds use 90-97 rather than bold, which terminals may draw as a bold font instead
// of the bright colour.
void AppendAttr(std::string& out, int from, uint8_t to) {
  out += "\x1b[";
  bool first = true;
  auto part = [&](const char* text) {
    if (!first) out += ';';
    out += text;
    first = false;
  };
  if (from < 0) part("0");
  if (from < 0 || (from & 0x0F) != (to & 0x0F)) {
    char fg[3] = {(to & 0x08) ? '9' : '3', kPcToAnsi[to & 7], 0};
    part(fg);
  }
  if (from < 0 || (from & 0x70) != (to & 0x70)) {
    char bg[3] = {'4', kPcToAnsi[(to >> 4) & 7], 0};
    part(bg);
  }
  if (to & 0x80) {
    if (from < 0 || !(from & 0x80)) part("5");
  } else if (from >= 0 && (from & 0x80)) {
    part("25");
  }
  out += 'm';
}

class Painter {
 public:
  Painter(RenderState& state, const Frame& next, std::string& out)
      : st_(state), next_(next), out_(out) {}

  void Cell(int col, int row) {
    MoveTo(col, row);
    size_t at = Offset(col, row);
    uint8_t attr = next_.cells[at + 1];
    if (attr != st_.attr) {
      AppendAttr(out_, st_.attr, attr);
      st_.attr = attr;
    }
    AppendGlyph(next_.cells[at]);
    if (col < kScreenCols) {
      st_.termCol = col + 1;
    } else {
      st_.termCol = st_.termRow = 0;
    }
  }

  void MoveTo(int col, int row) {
    if (st_.termRow == row && st_.termCol == col) return;
    if (st_.termRow == row && st_.termCol > 0 && col > st_.termCol && ResendGap(col, row)) return;
    if (col == 1 && st_.termCol > 0 && st_.termRow == row) {
      out_ += '\r';
    } else if (col == 1 && st_.termCol > 0 && st_.termRow > 0 && row == st_.termRow + 1) {
      out_ += "\r\n";  // the row above the last: a line feed here never scrolls
    } else if (st_.termRow == row && st_.termCol > 0 && col > st_.termCol) {
      out_ += "\x1b[";
      if (col - st_.termCol > 1) AppendNumber(out_, col - st_.termCol);
      out_ += 'C';
    } else {
      AppendMove(out_, col, row);
    }
    st_.termCol = col;
    st_.termRow = row;
  }

 private:
  static size_t Offset(int col, int row) { return (row - 1) * kScreenCols * 2 + (col - 1) * 2; }

  void AppendGlyph(uint8_t ch) {
    const Utf8Glyph& g = Cp437Glyph(ch);
    out_.append(g.bytes, g.length);
  }

  // Crosses a short gap of cells the terminal already shows by sending them again, when
  // they share the attribute in force and cost fewer bytes than a cursor move.
  bool ResendGap(int col, int row) {
    int gap = col - st_.termCol;
    if (gap > kMaxResendGap) return false;
    size_t bytes = 0;
    for (int c = st_.termCol; c < col; ++c) {
      size_t at = Offset(c, row);
      if (next_.cells[at + 1] != st_.attr) return false;
      bytes += Cp437Glyph(next_.cells[at]).length;
    }
    size_t moveBytes = gap > 9 ? 5 : gap > 1 ? 4 : 3;
    if (bytes > moveBytes) return false;
    for (int c = st_.termCol; c < col; ++c) AppendGlyph(next_.cells[Offset(c, row)]);
    st_.termCol = col;
    return true;
  }

  RenderState& st_;
  const Frame& next_;
  std::string& out_;
};

}  // namespace

bool TerminalFits(int cols, int rows) { return cols >= kScreenCols && rows >= kMinTerminalRows; }

void CaptureFrame(Frame& frame) {
  std::memcpy(frame.cells.data(), ScreenMemory, kScreenBytes);
  frame.cursorCol = CursorCol();
  frame.cursorRow = CursorRow();
  frame.cursorHidden = CursorHidden();
  frame.rows = kScreenRows;
}

void WindowFrame(const Frame& screen, int rows, int& top, Frame& view) {
  constexpr size_t kRowBytes = kScreenCols * 2;
  constexpr int kBarRows = 2;
  constexpr int kTextRows = kScreenRows - kBarRows;  // the rows above the bar
  view.cursorCol = screen.cursorCol;
  view.cursorHidden = screen.cursorHidden;
  const int cursorRow = screen.cursorRow < 1 ? 1 : screen.cursorRow > kScreenRows ? kScreenRows : screen.cursorRow;
  if (rows >= kScreenRows || rows < kBarRows + 1) {
    view.cells = screen.cells;
    view.cursorRow = screen.cursorRow;
    view.rows = kScreenRows;
    return;
  }
  const int shown = rows - kBarRows;
  if (top < 1) top = 1;
  if (cursorRow <= kTextRows) {
    if (cursorRow < top) top = cursorRow;
    if (cursorRow >= top + shown) top = cursorRow - shown + 1;
  }
  if (top > kTextRows - shown + 1) top = kTextRows - shown + 1;
  std::memcpy(view.cells.data(), screen.cells.data() + (top - 1) * kRowBytes, shown * kRowBytes);
  std::memcpy(view.cells.data() + shown * kRowBytes, screen.cells.data() + kTextRows * kRowBytes,
              kBarRows * kRowBytes);
  view.cursorRow = cursorRow > kTextRows ? cursorRow - kTextRows + shown : cursorRow - top + 1;
  view.rows = rows;
}

void RenderFrame(RenderState& state, const Frame& next, std::string& out) {
  const bool full = !state.known || state.shown.rows != next.rows;
  if (full) {
    // Autowrap off, so a glyph in the bottom-right cell does not scroll; the cursor hidden
    // while the whole screen is drawn; the terminal cleared outside the frame's cells.
    out += "\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    state.termCol = state.termRow = 1;
    state.attr = -1;
  } else if (state.shown.cells == next.cells && state.shown.cursorCol == next.cursorCol &&
             state.shown.cursorRow == next.cursorRow &&
             state.shown.cursorHidden == next.cursorHidden) {
    return;
  }

  Painter painter(state, next, out);
  const uint8_t* shown = state.shown.cells.data();
  const uint8_t* cells = next.cells.data();
  for (int row = 1; row <= next.rows; ++row) {
    size_t rowAt = (row - 1) * kScreenCols * 2;
    if (!full && std::memcmp(shown + rowAt, cells + rowAt, kScreenCols * 2) == 0) continue;
    for (int col = 1; col <= kScreenCols; ++col) {
      size_t at = rowAt + (col - 1) * 2;
      if (full || shown[at] != cells[at] || shown[at + 1] != cells[at + 1]) painter.Cell(col, row);
    }
  }

  int col = next.cursorCol < 1 ? 1 : next.cursorCol > kScreenCols ? kScreenCols : next.cursorCol;
  int row = next.cursorRow < 1 ? 1 : next.cursorRow > next.rows ? next.rows : next.cursorRow;
  painter.MoveTo(col, row);
  if (full ? !next.cursorHidden : state.shown.cursorHidden != next.cursorHidden)
    out += next.cursorHidden ? "\x1b[?25l" : "\x1b[?25h";

  state.shown = next;
  state.known = true;
}

std::string SizeProblemText(int cols, int rows) {
  return "Terminal too small (" + std::to_string(cols) + " x " + std::to_string(rows) + "): the door needs " +
         std::to_string(kScreenCols) + " x " + std::to_string(kMinTerminalRows);
}

}  // namespace plat
