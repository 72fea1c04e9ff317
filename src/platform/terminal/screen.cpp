/*
 * Keeps an 80 x 25 text screen in memory and applies cursor moves, colours, clearing and text
 * output to it. The cursor is held in screen coordinates, and the window-relative calls convert on
 * the way in and out. Text goes into the cells at the cursor with the current attribute, and
 * passing the window's right or bottom edge wraps or scrolls inside the window only. Beeps are
 * just counted until someone collects them. Clearing and writing end by calling the hook, if one
 * is set.
 */
#include "platform/terminal/screen.h"

#include <algorithm>
#include <cstring>
#include <utility>


namespace plat {

uint8_t ScreenMemory[kScreenBytes];
uint8_t TextAttr = 7;
ScreenHook AfterWriteHook = nullptr;

namespace {

TextWindow window;
int cursorCol = 1;  // screen coordinates
int cursorRow = 1;
uint8_t cursorStartRegister = 0x06;
unsigned pendingBeeps = 0;

// Runs during static initialization, since zero-filled memory would hold character 0 in attribute
// 0 instead of blanks in attribute 7.
struct ScreenInit {
  ScreenInit() { ResetScreen(); }
} screenInit;

// The characters WriteText acts on instead of showing them.
bool IsControl(uint8_t ch) { return ch == 7 || ch == 8 || ch == 10 || ch == 13; }

uint8_t* CellPtr(int col, int row) { return &ScreenMemory[(row - 1) * 160 + (col - 1) * 2]; }

void FillCells(int col, int row, int count, uint8_t attr) {
  uint8_t* p = CellPtr(col, row);
  for (int i = 0; i < count; ++i) {
    p[2 * i] = ' ';
    p[2 * i + 1] = attr;
  }
}

// Moves only the window's columns, row by row from the top, so cells beside the window stay. In a
// one-row window the loop does nothing and the row is just blanked.
void ScrollWindowUp() {
  int width = window.right - window.left + 1;
  for (int r = window.top; r < window.bottom; ++r)
    std::memmove(CellPtr(window.left, r), CellPtr(window.left, r + 1), width * 2);
  FillCells(window.left, window.bottom, width, TextAttr);
}

void LineFeed() {
  if (cursorRow < window.bottom)
    ++cursorRow;
  else
    ScrollWindowUp();
}

}  // namespace

void ResetScreen() {
  for (size_t i = 0; i < kScreenBytes; i += 2) {
    ScreenMemory[i] = ' ';
    ScreenMemory[i + 1] = 7;
  }
  window = TextWindow{};
  TextAttr = 7;
  cursorCol = cursorRow = 1;
  cursorStartRegister = 0x06;
  pendingBeeps = 0;
}

// A rejected window leaves the old one and the cursor as they were; an accepted one homes the
// cursor, which keeps it inside the window.
void Window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  window = {left, top, right, bottom};
  cursorCol = left;
  cursorRow = top;
}

TextWindow CurrentWindow() { return window; }

void GotoXY(uint8_t x, uint8_t y) {
  // Computed as int, so a large x or y fails the range check instead of wrapping round in eight
  // bits.
  int col = window.left + x - 1;
  int row = window.top + y - 1;
  if (x < 1 || y < 1 || col > window.right || row > window.bottom) return;
  cursorCol = col;
  cursorRow = row;
}

uint8_t WhereX() { return static_cast<uint8_t>(cursorCol - window.left + 1); }
uint8_t WhereY() { return static_cast<uint8_t>(cursorRow - window.top + 1); }
int CursorCol() { return cursorCol; }
int CursorRow() { return cursorRow; }

void TextColor(uint8_t color) {
  // With TextAttr 17h, colour 20 gives 10h | 04h | 80h = 94h: the background stays and blink is
  // set.
  TextAttr = static_cast<uint8_t>((TextAttr & 0x70) | (color & 0x0F) | (color >= 16 ? 0x80 : 0));
}

void TextBackground(uint8_t color) {
  TextAttr = static_cast<uint8_t>((TextAttr & 0x8F) | ((color & 0x07) << 4));
}

void ClrScr() {
  int width = window.right - window.left + 1;
  for (int r = window.top; r <= window.bottom; ++r) FillCells(window.left, r, width, TextAttr);
  cursorCol = window.left;
  cursorRow = window.top;
  if (AfterWriteHook) AfterWriteHook();
}

void ClrEol() {
  FillCells(cursorCol, cursorRow, window.right - cursorCol + 1, TextAttr);
  if (AfterWriteHook) AfterWriteHook();
}

void WriteText(const uint8_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t ch = text[i];
    switch (ch) {
      case 7:
        ++pendingBeeps;
        break;
      case 8:
        if (cursorCol > window.left) --cursorCol;
        break;
      case 10:
        LineFeed();
        break;
      case 13:
        cursorCol = window.left;
        break;
      default: {
        // The plain characters from here to the window's right edge go in one loop.
        const auto room = static_cast<size_t>(std::max(window.right - cursorCol + 1, 1));
        // With the right edge at 80 and the cursor at 78, room is 3: "ABCDE" puts ABC here, wraps,
        // and DE follows on the next pass.
        const size_t end = i + std::min(room, length - i);
        size_t j = i + 1;
        while (j < end && !IsControl(text[j])) ++j;
        uint8_t* p = CellPtr(cursorCol, cursorRow);
        const uint8_t attr = TextAttr;
        for (size_t k = i; k < j; ++k, p += 2) {
          p[0] = text[k];
          p[1] = attr;
        }
        cursorCol += static_cast<int>(j - i);
        // The for loop's ++i then lands on the first byte not yet handled.
        i = j - 1;
        // Wraps as soon as the last column is filled, so a character in the window's bottom-right
        // cell scrolls at once.
        if (cursorCol > window.right) {
          cursorCol = window.left;
          LineFeed();
        }
      }
    }
  }
  if (AfterWriteHook) AfterWriteHook();
}

void WriteText(std::string_view text) {
  WriteText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
}

uint8_t ReadCursorStartRegister() { return cursorStartRegister; }
void WriteCursorStartRegister(uint8_t value) { cursorStartRegister = value; }
bool CursorHidden() { return (cursorStartRegister & 0x20) != 0; }

unsigned TakePendingBeeps() { return std::exchange(pendingBeeps, 0u); }

}  // namespace plat
