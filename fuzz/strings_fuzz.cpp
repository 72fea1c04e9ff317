// StrToInt and FormatField (with the other cutting and padding helpers) over any text.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t width = data[0];
  const uint8_t modes[] = {AlignLeft, AlignRight, ZeroFill, GroupRight, GroupLeft, data[1]};
  // The door's strings hold 255 characters at most.
  const std::string_view text(reinterpret_cast<const char*>(data + 2), std::min(size - 2, kMaxString));
  const int32_t value = StrToInt(text);
  if (StrToInt(IntToStr(value)) != value) abort();
  for (uint8_t mode : modes) {
    if (FormatField(text, width, mode).size() > kMaxString) abort();
  }
  if (PadRight(text, width).size() > kMaxString || LimitStr(text, width).size() > width) abort();
  if (ZeroPad(value, width).size() > kMaxString) abort();
  Trim(text);
  UpperStr(text);
  AddBackslash(text);
  RemoveBackslash(text);
  return 0;
}
