/*
 * Trims, pads, cuts, converts and lays out byte strings, keeping no state between calls. Where a
 * width applies it counts bytes, and longer text loses its right end, even when right-aligned.
 * FormatField groups digits before it aligns, so the separators count towards the width.
 */
#include "util/strings.h"

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

std::string UpperStr(std::string_view s) {
  std::string out(s.substr(0, kMaxString));
  // Only a to z change; CP437 letters above 127 keep their bytes.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string IntToStr(int32_t n) { return std::to_string(n); }

// 7 at width 3 gives 007, while 1234 keeps its leading digits and gives 123.
std::string ZeroPad(int32_t n, uint8_t width) {
  std::string s = IntToStr(n);
  if (s.size() < width) return std::string(width - s.size(), '0') + s;
  return s.substr(0, width);
}

std::string PadRight(std::string_view s, uint8_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string LimitStr(std::string_view s, uint8_t width) { return std::string(s.substr(0, width)); }

std::string AddBackslash(std::string_view dir) {
  std::string out(dir.substr(0, 72));
  if (!out.empty() && out.back() != '\\') {
    out += '\\';
    if (out.size() > 72) out.resize(72);
  }
  return out;
}

std::string RemoveBackslash(std::string_view dir) {
  std::string out(dir.substr(0, 72));
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// Takes leading spaces, one sign, then decimal digits or $ and hex digits. Any other character,
// even a trailing space, makes the result 0, so a caller can't tell bad input from a real zero.
int32_t StrToInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return 0;
  uint64_t value = 0;
  if (s[i] == '$') {
    ++i;
    if (i >= s.size()) return 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                           : -1;
      if (digit < 0) return 0;
      value = value * 16 + static_cast<uint64_t>(digit);
      // Checked after each digit, so the 64-bit value can't wrap however long the input is.
      if (value > 0xFFFFFFFFull) return 0;
    }
    // Hex is taken as a 32-bit pattern: $FFFFFFFF gives -1.
    auto bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Lets 2147483648 through because the lowest int32_t needs it; the check after the loop
    // rejects it without a minus sign.
    if (value > 2147483648ull) return 0;
  }
  if (!negative && value > 2147483647ull) return 0;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

namespace {

std::string Grouped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Counts from the right: in 1234567, 6 and 3 characters remain at i = 1 and 4, giving
    // 1.234.567.
    if (i > 0 && (s.size() - i) % 3 == 0) out += '.';
    out += s[i];
  }
  return out;
}

std::string Aligned(std::string s, uint8_t width, bool right, char fill) {
  if (s.size() >= width) return s.substr(0, width);
  std::string pad(width - s.size(), fill);
  return right ? pad + s : s + pad;
}

}  // namespace

std::string FormatField(std::string_view s, uint8_t width, uint8_t mode) {
  std::string text(s);
  switch (mode) {
    case AlignLeft:
      return Aligned(text, width, false, ' ');
    case AlignRight:
      return Aligned(text, width, true, ' ');
    case ZeroFill:
      return Aligned(text, width, true, '0');
    case GroupRight:
      return Aligned(Grouped(text), width, true, ' ');
    case GroupLeft:
      return Aligned(Grouped(text), width, false, ' ');
    // An unknown mode ignores the width and returns the text whole.
    default:
      return text;
  }
}
