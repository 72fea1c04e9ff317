// A strict libvterm screen for checking what a program draws on a terminal: the exact SGR
// colour index of each cell (no defaults filled in, bold kept apart), cursor position and
// visibility, bells, and the lines scrolled off the top.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace testing_support {

struct VtCell {
  uint32_t ch = 0;  // 0: never written since the last erase
  int fg = -1;      // PC colour 0..15 of an indexed SGR colour; -1: default or other
  int bg = -1;      // likewise (8..15 for a bright background)
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

class VtermScreen {
 public:
  VtermScreen(int rows, int cols);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  VtCell Cell(int col, int row) const;  // 1-based
  int CursorCol() const;                // 1-based
  int CursorRow() const;
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }
  int ScrolledLines() const { return scrolled_; }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  bool cursorVisible_ = true;
  int bells_ = 0;
  int scrolled_ = 0;
};

// Where the door's local screen memory (rows 1..rows) and the terminal disagree: the
// character and the colours a viewer sees (for a blank only its background); the first ten
// differences, "" when none.
std::string LocalScreenDifferences(const VtermScreen& term, int rows);

}  // namespace testing_support
