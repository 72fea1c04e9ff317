/*
 * Keeps a libvterm terminal in memory and reads its cells back for tests. Feed takes UTF-8, and
 * FeedCp437 converts to it first. Cell turns libvterm's colours and attributes into PC ones, and
 * the row and screen texts are built from Cell.
 */
#include "term_view.h"

#include <vterm.h>

#include "platform/terminal/cp437.h"

namespace testing_support {

int PcColourOfAnsi(int index) {
  // ANSI counts red as bit 0 and blue as bit 2, the PC the reverse: ANSI 1 (red) becomes 4, and
  // ANSI 12 (bright blue) becomes 9.
  static constexpr int kAnsiToPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  return index >= 0 && index < 16 ? kAnsiToPc[index] : -1;
}

namespace {

int PcColour(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? PcColourOfAnsi(c.indexed.idx) : -1; }

}  // namespace

uint32_t Cp437ToUnicode(uint8_t b) { return b == 0 ? 0x20 : plat::Cp437ToUnicode(b); }

std::string Utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+2588, the full block, becomes E2 96 88: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

TermView::TermView(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

TermView::~TermView() { vterm_free(vt_); }

void TermView::Feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte is converted by itself, so input may be split between reads at any point.
  for (unsigned char b : bytes) out += b < 0x20 ? std::string(1, static_cast<char>(b)) : Utf8(Cp437ToUnicode(b));
  return out;
}

void TermView::FeedCp437(std::string_view bytes) { Feed(Cp437ToUtf8(bytes)); }

TermCell TermView::Cell(int col, int row) const {
  VTermScreenCell cell{};
  // libvterm counts from 0, callers from 1. A position off the screen returns a default blank
  // cell.
  VTermPos pos{row - 1, col - 1};
  TermCell out;
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return out;
  out.ch = cell.chars[0] ? cell.chars[0] : ' ';
  out.fg = PcColour(cell.fg);
  out.bg = PcColour(cell.bg);
  // Default colours are set after the conversion, whatever it made of them, to the PC's grey on
  // black.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) out.fg = 7;
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) out.bg = 0;
  // Bold brightens the text colour before the swap: bold red 4 becomes 12, and with reverse that
  // 12 ends up as the background.
  if (cell.attrs.bold && out.fg >= 0 && out.fg < 8) out.fg += 8;
  if (cell.attrs.reverse) std::swap(out.fg, out.bg);
  out.blink = cell.attrs.blink;
  return out;
}

std::string TermView::Cells(int row, int c1, int c2) const {
  std::string out;
  for (int c = c1; c <= c2; ++c) out += Utf8(Cell(c, row).ch);
  return out;
}

std::string TermView::RowText(int row) const {
  std::string out = Cells(row, 1, cols_);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Empty rows keep their line break, so 25 rows always hold 24 of them.
std::string TermView::ScreenText() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    out += RowText(r);
    if (r < rows_) out += "\n";
  }
  return out;
}

bool TermView::Contains(std::string_view utf8) const {
  return ScreenText().find(utf8) != std::string::npos;
}

int TermView::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int TermView::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

}  // namespace testing_support
