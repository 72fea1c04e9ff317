#include "door/ansi.h"

#include <array>
#include <string_view>

#include "door/output.h"
#include "platform/screen.h"
#include "startup/session.h"
#include "util/strings.h"

namespace {

// Colour parts by PC colour number. Foregrounds 0..7 start with a reset, 8..15 with the
// bright code; backgrounds 8..15 are 0..7 with blinking text.
constexpr std::array<std::string_view, 16> kForegroundParts = {
    "0;30", "0;34", "0;32", "0;36", "0;31", "0;35", "0;33", "0;37",
    "1;30", "1;34", "1;32", "1;36", "1;31", "1;35", "1;33", "1;37"};
constexpr std::array<std::string_view, 16> kBackgroundParts = {
    ";40",   ";44",   ";42",   ";46",   ";41",   ";45",   ";43",   ";47",
    ";40;5", ";44;5", ";42;5", ";46;5", ";41;5", ";45;5", ";43;5", ";47;5"};

CursorMark saved;

}  // namespace

// Numbers above 15 have no part: the sequence is built without it.
std::string ColorSeq(uint8_t fg, uint8_t bg) {
  std::string seq = "\x1b[";
  if (fg < kForegroundParts.size()) seq += kForegroundParts[fg];
  if (bg < kBackgroundParts.size()) seq += kBackgroundParts[bg];
  seq += 'm';
  return seq;
}

void SetColor(uint8_t fg, uint8_t bg) { SendText(ColorSeq(fg, bg)); }

void CursorTo(uint8_t x, uint8_t y) {
  plat::GotoXY(x, y);
  if (!LocalSession) SendRaw("\x1b[" + IntToStr(y) + ";" + IntToStr(x) + "H");
}

void CursorLeft(uint8_t n) {
  // Terminals read ESC[0D as one column left: a move by nothing sends nothing.
  if (n == 0) return;
  // The target column wraps modulo 256, so it is outside the window (and ignored) rather
  // than stopped at column 1.
  plat::GotoXY(static_cast<uint8_t>(plat::WhereX() - n), plat::WhereY());
  if (!LocalSession) SendRaw("\x1b[" + IntToStr(n) + "D");
}

void ClearScreen() {
  plat::ClrScr();
  if (!LocalSession) SendRaw("\x1b[2J");
}

CursorMark MarkCursor() { return {plat::WhereX(), plat::WhereY(), plat::TextAttr}; }

void ReturnToCursor(const CursorMark& mark) {
  CursorTo(mark.x, mark.y);
  SetColor(mark.attr & 0x0F, mark.attr >> 4);
}

void SaveCursor() { saved = MarkCursor(); }

void RestoreCursor() { ReturnToCursor(saved); }
