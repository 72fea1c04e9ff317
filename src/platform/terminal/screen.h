// The PC colour text screen: 80 x 25 cells of (character, attribute) in the layout of the
// colour text buffer, and the text output over it. Positions given to GotoXY and returned
// by WhereX/WhereY are relative to the text window, 1-based, as the PC's CRT unit has them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;
inline constexpr size_t kScreenBytes = kScreenCols * kScreenRows * 2;

// Cell (c, r), both from 1, is at byte (r - 1) * 160 + (c - 1) * 2, character first.
extern uint8_t ScreenMemory[kScreenBytes];

// The current attribute: bits 0-2 foreground, 3 bright, 4-6 background, 7 blink.
extern uint8_t TextAttr;

struct TextWindow {
  uint8_t left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;  // screen coordinates
};

void Window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
TextWindow CurrentWindow();
void GotoXY(uint8_t x, uint8_t y);  // outside the window: ignored
uint8_t WhereX();
uint8_t WhereY();

void TextColor(uint8_t color);  // 16 and above: blinking, colour mod 16
void TextBackground(uint8_t color);

void ClrScr();  // the window, with the current attribute; cursor to its top-left corner
void ClrEol();  // cursor to the window's right edge

// Writes like the PC: 7 beeps, 8 steps left without erasing, 10 moves down, 13 returns,
// every other byte is put into its cell; wraps after the window's right edge and scrolls.
void WriteText(const uint8_t* text, size_t length);
void WriteText(std::string_view text);
void WriteLine(std::string_view text);  // text, then CR LF

// CRT register 0Ah (cursor start); bit 5 set hides the cursor.
uint8_t ReadCursorStartRegister();
void WriteCursorStartRegister(uint8_t value);
bool CursorHidden();

// Counts beeps not yet sounded; the sysop's console takes them.
unsigned TakePendingBeeps();

// Cell access in screen coordinates (1-based).
inline uint8_t CellChar(int col, int row) { return ScreenMemory[(row - 1) * 160 + (col - 1) * 2]; }
inline uint8_t CellAttr(int col, int row) {
  return ScreenMemory[(row - 1) * 160 + (col - 1) * 2 + 1];
}
// Cursor in screen coordinates.
int CursorCol();
int CursorRow();

// Back to the start state: blank screen in attribute 7, full window, cursor home.
void ResetScreen();

// Called after text output so the sysop's console can draw during long output.
using ScreenHook = void (*)();
extern ScreenHook AfterWriteHook;

}  // namespace plat
