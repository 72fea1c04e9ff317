/*
 * Writes a text to the local screen first, then passes it to StderrText without its colour or line
 * end.
 */
#include "util/local_write.h"

#include "platform/terminal/screen.h"
#include "platform/terminal/stderr_text.h"

void LocalWriteColor(std::string_view s, uint8_t color, bool newLine) {
  plat::TextColor(color);
  plat::WriteText(s);
  if (newLine) plat::WriteText("\r\n");
  plat::StderrText(s);
}

void LocalWriteLine(std::string_view s) {
  plat::WriteLine(s);
  plat::StderrText(s);
}
