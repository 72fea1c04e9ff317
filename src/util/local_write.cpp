#include "util/local_write.h"

#include "platform/screen.h"

void LocalWriteColor(std::string_view s, uint8_t color, bool newLine) {
  plat::TextColor(color);
  plat::WriteText(s);
  if (newLine) plat::WriteText("\r\n");
}

void LocalWriteLine(std::string_view s) { plat::WriteLine(s); }
