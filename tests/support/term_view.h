// A terminal as a caller's or sysop's program would see it: bytes fed into libvterm,
// cells read back as Unicode characters and PC colour numbers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace testing_support {

struct TermCell {
  uint32_t ch = ' ';  // Unicode code point, ' ' for an empty cell
  int fg = 7;         // PC colour 0..15 (bright included), -1 when not a PC colour
  int bg = 0;         // PC colour 0..7 (8..15 when the terminal has a bright background)
  bool blink = false;
};

class TermView {
 public:
  explicit TermView(int rows = 25, int cols = 80);
  ~TermView();
  TermView(const TermView&) = delete;
  TermView& operator=(const TermView&) = delete;

  void Feed(std::string_view bytes);
  // Treat bytes as CP437 (a BBS caller's terminal): each byte is mapped to its glyph's
  // code point before it reaches libvterm, escape sequences pass unchanged.
  void FeedCp437(std::string_view bytes);

  TermCell Cell(int col, int row) const;  // 1-based
  // The row's characters as UTF-8, trailing blanks removed.
  std::string RowText(int row) const;
  // Columns c1..c2 of the row as UTF-8, blanks kept.
  std::string Cells(int row, int c1, int c2) const;
  std::string ScreenText() const;  // every row, "\n" between
  bool Contains(std::string_view utf8) const;
  int CursorCol() const;  // 1-based
  int CursorRow() const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
};

// Code page 437 byte -> Unicode code point (the PC glyphs of 0..31 and 127 included; 0 is
// a blank).
uint32_t Cp437ToUnicode(uint8_t b);
std::string Utf8(uint32_t cp);
// What a CP437 caller's terminal shows for bytes, as UTF-8: controls below 20h (ESC, CR,
// LF, BS, BEL) and the bytes of escape sequences pass as they are, every other byte (7Fh
// included, the house glyph) becomes its glyph.
std::string Cp437ToUtf8(std::string_view bytes);
// An SGR colour index 0..15 as a PC colour number (red and blue swap places); -1 beyond.
int PcColourOfAnsi(int index);

}  // namespace testing_support
