/*
 * Feeds a program's output to libvterm and reads the resulting cells back in PC terms. Callbacks
 * registered in the constructor update the cursor visibility, bell and scroll counters while Feed
 * runs; cells and cursor position are asked of libvterm on demand. The comparison at the end sets
 * such a screen against the door's own screen memory.
 */
#include "vterm_screen.h"

#include <vterm.h>

#include "platform/terminal/screen.h"
#include "term_view.h"

namespace testing_support {

namespace {

// Default is tested first because libvterm marks it by a flag beside the colour's type, which may
// itself be indexed.
int PcColour(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  return VTERM_COLOR_IS_INDEXED(&c) ? PcColourOfAnsi(c.indexed.idx) : -1;
}

int TermPropThunk(VTermProp prop, VTermValue* val, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(user) = val->boolean;
  return 1;
}

}  // namespace

VtermScreen::VtermScreen(int rows, int cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table, so it must outlive each screen; the object comes
  // separately, as user.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      return TermPropThunk(prop, val, &static_cast<VtermScreen*>(user)->cursorVisible_);
    };
    cb.bell = [](void* user) {
      ++static_cast<VtermScreen*>(user)->bells_;
      return 1;
    };
    cb.sb_pushline = [](int, const VTermScreenCell*, void* user) {
      ++static_cast<VtermScreen*>(user)->scrolled_;
      return 1;
    };
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The reset comes after the callbacks so that they also hear of the initial cursor visibility.
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

VtCell VtermScreen::Cell(int col, int row) const {
  VTermScreenCell cell{};
  VtCell out;
  // libvterm counts from 0, so column 1, row 1 asks for 0,0. A position off the screen gives the
  // empty cell, colours -1.
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell)) return out;
  out.ch = cell.chars[0];
  out.fg = PcColour(cell.fg);
  out.bg = PcColour(cell.bg);
  out.blink = cell.attrs.blink;
  out.bold = cell.attrs.bold;
  out.reverse = cell.attrs.reverse;
  return out;
}

int VtermScreen::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtermScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

std::string LocalScreenDifferences(const VtermScreen& term, int rows) {
  std::string diff;
  int shown = 0;
  for (int row = 1; row <= rows; ++row)
    for (int col = 1; col <= plat::kScreenCols; ++col) {
      uint8_t ch = plat::CellChar(col, row), attr = plat::CellAttr(col, row);
      VtCell cell = term.Cell(col, row);
      uint32_t shownCh = cell.ch == 0 ? ' ' : cell.ch;
      // Default colours count as light grey on black, attribute 7.
      int fg = cell.fg < 0 ? 7 : cell.fg, bg = cell.bg < 0 ? 0 : cell.bg;
      if (cell.bold && fg < 8) fg += 8;
      bool blank = ch == ' ' || ch == 0;
      // Attribute 0x9E wants blink, background 1 and foreground 14, which bold on foreground 6
      // also satisfies. A reversed cell differs even when blank.
      bool same = !cell.reverse && shownCh == Cp437ToUnicode(ch) && bg == ((attr >> 4) & 7) &&
                  (blank || (fg == (attr & 0x0F) && cell.blink == ((attr & 0x80) != 0)));
      if (!same && shown++ < 10)
        diff += "(" + std::to_string(col) + "," + std::to_string(row) + ") door " + std::to_string(ch) + "/" +
                std::to_string(attr) + " vterm U+" + std::to_string(shownCh) + " fg " + std::to_string(fg) +
                " bg " + std::to_string(bg) + (cell.blink ? " blink" : "") + "\n";
    }
  return diff;
}

}  // namespace testing_support
