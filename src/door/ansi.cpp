#include "door/ansi.h"

#include <array>
#include <cstring>
#include <string_view>

#include "door/output.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"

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

// A sequence built in place, without a string: the longest, ESC[1;37;47;5m or
// ESC[255;255H, has 12 characters.
class Sequence {
 public:
  Sequence() { Add("\x1b["); }
  Sequence& Add(std::string_view part) {
    std::memcpy(text_ + size_, part.data(), part.size());
    size_ += part.size();
    return *this;
  }
  Sequence& Add(uint8_t n) {
    if (n >= 100) text_[size_++] = static_cast<char>('0' + n / 100);
    if (n >= 10) text_[size_++] = static_cast<char>('0' + n / 10 % 10);
    text_[size_++] = static_cast<char>('0' + n % 10);
    return *this;
  }
  std::string_view View() const { return {text_, size_}; }

 private:
  char text_[16];
  size_t size_ = 0;
};

// Numbers above 15 have no part: the sequence is built without it.
Sequence ColorSequence(uint8_t fg, uint8_t bg) {
  Sequence seq;
  if (fg < kForegroundParts.size()) seq.Add(kForegroundParts[fg]);
  if (bg < kBackgroundParts.size()) seq.Add(kBackgroundParts[bg]);
  seq.Add("m");
  return seq;
}

Sequence PlaceSequence(uint8_t x, uint8_t y) {
  Sequence seq;
  seq.Add(y).Add(";").Add(x).Add("H");
  return seq;
}

}  // namespace

std::string ColorSeq(uint8_t fg, uint8_t bg) { return std::string(ColorSequence(fg, bg).View()); }

void SetColor(uint8_t fg, uint8_t bg) { SendText(ColorSequence(fg, bg).View()); }

// Gathered, the placement goes both ways as its sequence: the local interpreter places the
// cursor as GotoXY does, in its turn among the gathered texts.
void CursorTo(uint8_t x, uint8_t y) {
  if (Gathering()) return SendText(PlaceSequence(x, y).View());
  plat::GotoXY(x, y);
  if (!LocalSession) SendRaw(PlaceSequence(x, y).View());
}

void CursorLeft(uint8_t n) {
  // Terminals read ESC[0D as one column left: a move by nothing sends nothing.
  if (n == 0) return;
  FlushGathered();
  // The target column wraps modulo 256, so it is outside the window (and ignored) rather
  // than stopped at column 1.
  plat::GotoXY(static_cast<uint8_t>(plat::WhereX() - n), plat::WhereY());
  if (!LocalSession) SendRaw(Sequence().Add(n).Add("D").View());
}

void ClearScreen() {
  FlushGathered();
  plat::ClrScr();
  if (!LocalSession) SendRaw("\x1b[2J");
}

CursorMark MarkCursor() {
  FlushGathered();
  return {plat::WhereX(), plat::WhereY(), plat::TextAttr};
}

void ReturnToCursor(const CursorMark& mark) {
  CursorTo(mark.x, mark.y);
  SetColor(mark.attr & 0x0F, mark.attr >> 4);
}

void SaveCursor() { saved = MarkCursor(); }

void RestoreCursor() { ReturnToCursor(saved); }
