#include "door/ansi_interpreter.h"

#include <algorithm>

#include "platform/terminal/screen.h"
#include "util/strings.h"

uint8_t AnsiSavedX = 1;
uint8_t AnsiSavedY = 1;

namespace {

// The sequence text holds at most 14 characters; the rest of a longer one is dropped.
constexpr size_t kSequenceCapacity = 14;

// The sequence being read. One instance: the byte stream is one stream even when it comes
// in pieces, so a sequence cut off at the end of one write is finished by the next.
struct EscapeState {
  bool active = false;
  bool skipNext = false;  // the byte right after ESC is skipped unseen
  uint8_t length = 0;
  char text[kSequenceCapacity] = {};
};

EscapeState sequence;

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A number of a sequence: StrToInt, of which only the low 8 bits count. Plain digits, as
// nearly every sequence has them, are read here without the general conversion.
uint8_t Number(std::string_view text) {
  constexpr size_t kPlainDigits = 9;  // fits StrToInt's range whatever the digits
  if (!text.empty() && text.size() <= kPlainDigits) {
    uint32_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (i == text.size()) return static_cast<uint8_t>(value);
  }
  return static_cast<uint8_t>(StrToInt(text));
}

// Cursor moves and placements go through GotoXY, which ignores a target outside the
// window: the cursor does not stop at the edge, it stays where it is. uint8_t arithmetic
// gives the modulo-256 targets.
void MoveBy(char direction, std::string_view params) {
  uint8_t n = params.empty() ? 1 : Number(params);
  uint8_t x = plat::WhereX(), y = plat::WhereY();
  switch (direction) {
    case 'A': y = static_cast<uint8_t>(y - n); break;
    case 'B': y = static_cast<uint8_t>(y + n); break;
    case 'C': x = static_cast<uint8_t>(x + n); break;
    case 'D': x = static_cast<uint8_t>(x - n); break;
  }
  plat::GotoXY(x, y);
}

// row;column. Without ";" the whole text is the row and the column is 1; an empty row or
// column counts as 1.
void PlaceCursor(std::string_view params) {
  std::string_view rowText = params, colText;
  bool hasColumn = false;
  if (size_t semi = params.find(';'); semi != std::string_view::npos) {
    rowText = params.substr(0, semi);
    colText = params.substr(semi + 1);
    hasColumn = true;
  }
  uint8_t row = rowText.empty() ? 1 : Number(rowText);
  uint8_t col = !hasColumn || colText.empty() ? 1 : Number(colText);
  plat::GotoXY(col, row);
}

void Perform(char final, std::string_view params) {
  switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
      MoveBy(final, params);
      break;
    case 'H':
    case 'f':
      PlaceCursor(params);
      break;
    case 'J':
      if (params == "2") plat::ClrScr();
      break;
    case 'K':
      plat::ClrEol();
      break;
    case 'm':
      ApplySgr(params);
      break;
    case 's':
      AnsiSavedX = plat::WhereX();
      AnsiSavedY = plat::WhereY();
      break;
    case 'u':
      plat::GotoXY(AnsiSavedX, AnsiSavedY);
      break;
    default:
      break;
  }
}

// Gathers bytes until a letter has been gathered. When the text is full the letter itself
// is dropped, and the last kept character is then removed in its place: that is why
// ESC[1;37;40;5;1;32m ends in a 3 that does nothing.
size_t Feed(const uint8_t* buf, size_t len) {
  size_t i = 0;
  if (sequence.skipNext && i < len) {
    sequence.skipNext = false;
    ++i;
  }
  for (; i < len; ++i) {
    uint8_t c = buf[i];
    if (sequence.length < kSequenceCapacity) sequence.text[sequence.length++] = static_cast<char>(c);
    if (IsLetter(c)) {
      sequence.active = false;
      std::string_view params(sequence.text, sequence.length - 1u);
      Perform(static_cast<char>(c), params);
      return i + 1;
    }
  }
  return len;
}

}  // namespace

size_t ParseEscape(const uint8_t* buf, size_t len) {
  // A sequence that is whole in the buffer and fits the text is performed from the buffer.
  const size_t end = std::min(len, kSequenceCapacity + 1);
  for (size_t i = 1; i < end; ++i) {
    if (IsLetter(buf[i])) {
      Perform(static_cast<char>(buf[i]), std::string_view(reinterpret_cast<const char*>(buf) + 1, i - 1));
      return i + 1;
    }
  }
  sequence.active = true;
  sequence.skipNext = true;
  sequence.length = 0;
  return Feed(buf, len);
}

size_t ContinueEscape(const uint8_t* buf, size_t len) { return sequence.active ? Feed(buf, len) : 0; }

bool EscapePending() { return sequence.active; }

void ApplySgr(std::string_view params) {
  // Each number before a ";" in the text with a ";" appended: the last number always
  // counts, an empty one is 0.
  static constexpr uint8_t kColorBits[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  constexpr size_t kPlainDigits = 9;  // as in Number
  uint8_t attr = plat::TextAttr;
  const size_t size = params.size();
  size_t start = 0;
  for (;;) {
    // Plain digits are read in the same pass that looks for the ";"; anything else goes
    // through Number.
    size_t i = start;
    uint32_t value = 0;
    while (i < size && params[i] >= '0' && params[i] <= '9') value = value * 10 + static_cast<uint32_t>(params[i++] - '0');
    uint8_t n = static_cast<uint8_t>(value);
    if ((i < size && params[i] != ';') || i - start > kPlainDigits) {
      while (i < size && params[i] != ';') ++i;
      n = Number(params.substr(start, i - start));
    }
    if (n == 0)
      attr = 0x07;
    else if (n == 1)
      attr |= 0x08;
    else if (n == 5)
      attr |= 0x80;
    else if (n >= 30 && n <= 37)
      attr = static_cast<uint8_t>((attr & 0xF8) | kColorBits[n - 30]);
    else if (n >= 40 && n <= 47)
      attr = static_cast<uint8_t>((attr & 0x8F) | (kColorBits[n - 40] << 4));
    if (i >= size) break;
    start = i + 1;
  }
  plat::TextAttr = attr;
}

void ResetAnsiInterpreter() {
  sequence = EscapeState{};
  AnsiSavedX = AnsiSavedY = 1;
}
