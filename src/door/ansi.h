// ANSI sequence builders: colours as PC colour numbers, cursor placement, screen clear.
#pragma once
#include <cstdint>
#include <string>

std::string ColorSeq(uint8_t fg, uint8_t bg);
void SetColor(uint8_t fg, uint8_t bg);
void CursorTo(uint8_t x, uint8_t y);
void CursorLeft(uint8_t n);
void ClearScreen();
// The one saved-cursor slot (the Enter prompt's).
void SaveCursor();
void RestoreCursor();

// A cursor position and colour to come back to, kept by whoever needs it.
struct CursorMark {
  uint8_t x = 1, y = 1, attr = 7;
};
CursorMark MarkCursor();
void ReturnToCursor(const CursorMark& mark);
