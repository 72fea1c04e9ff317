// ANSI sequence builders: colours as PC colour numbers, cursor placement, screen clear.
#pragma once
#include <cstdint>
#include <string>

std::string ColorSeq(uint8_t fg, uint8_t bg);
void SetColor(uint8_t fg, uint8_t bg);
void CursorTo(uint8_t x, uint8_t y);
void CursorLeft(uint8_t n);
void ClearScreen();
void SaveCursor();
void RestoreCursor();
