// The local ANSI interpreter over the screen memory: caller-bound bytes written to the
// local screen in chunks, so sequences are cut at every place.
#include <cstdlib>

#include "door/ansi_interpreter.h"
#include "door/output.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  LocalSession = true;
  plat::ResetScreen();
  ResetAnsiInterpreter();
  // The first byte picks the window, the second the chunk size.
  const uint8_t top = 1 + data[0] % 4;
  const uint8_t bottom = static_cast<uint8_t>(20 + data[0] / 64);
  plat::Window(1, top, plat::kScreenCols, bottom);
  const size_t chunk = 1 + data[1] % 64;
  for (size_t at = 2; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    LocalWrite(data + at, static_cast<uint16_t>(n));
    // The cursor never leaves the window, whatever the sequences asked for.
    const plat::TextWindow w = plat::CurrentWindow();
    if (plat::WhereX() < 1 || plat::WhereX() > w.right - w.left + 1 || plat::WhereY() < 1 ||
        plat::WhereY() > w.bottom - w.top + 1)
      abort();
  }
  plat::TakePendingBeeps();
  return 0;
}
