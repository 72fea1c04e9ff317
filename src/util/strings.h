// String and number utilities with exact cutting and padding rules. Strings are CP437
// bytes; results are cut to 255 characters unless an operation says otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kMaxString = 255;

std::string Trim(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperStr(std::string_view s);
std::string IntToStr(int32_t n);
std::string ZeroPad(int32_t n, uint8_t width);
std::string PadRight(std::string_view s, uint8_t width);
std::string LimitStr(std::string_view s, uint8_t width);
std::string AddBackslash(std::string_view dir);
std::string RemoveBackslash(std::string_view dir);
int32_t StrToInt(std::string_view s);

inline constexpr uint8_t AlignLeft = 0;
inline constexpr uint8_t AlignRight = 1;
inline constexpr uint8_t ZeroFill = 10;
inline constexpr uint8_t GroupRight = 11;
inline constexpr uint8_t GroupLeft = 12;
std::string FormatField(std::string_view s, uint8_t width, uint8_t mode);

// Cuts a text to the 255-character string capacity.
inline std::string Cut255(std::string s) {
  if (s.size() > kMaxString) s.resize(kMaxString);
  return s;
}
