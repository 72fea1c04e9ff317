// Draws a known screen memory on the sysop's terminal: every character 0..255 and every
// attribute. On "x" it changes one cell, on "q" it ends.
#include <cstdint>

#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"

int main() {
  if (!plat::ConsoleOpen(-1)) return 2;
  for (int i = 0; i < plat::kScreenCols * plat::kScreenRows; ++i) {
    plat::ScreenMemory[2 * i] = static_cast<uint8_t>(i & 0xFF);
    plat::ScreenMemory[2 * i + 1] = static_cast<uint8_t>((i * 11) & 0xFF);  // 11 is odd: all 256
  }
  plat::ConsoleRefresh();
  for (;;) {
    plat::WaitForInput(1000);
    if (!plat::KbdCheck(true)) continue;
    auto ch = static_cast<uint8_t>(plat::KbdRead(true) & 0xFF);
    if (ch == 'q') break;
    if (ch == 'x') {
      plat::ScreenMemory[(11 * 80 + 39) * 2] = 'Z';
      plat::ScreenMemory[(11 * 80 + 39) * 2 + 1] = 0x1E;
      plat::ConsoleRefresh();
    }
  }
  plat::ConsoleClose();
  return 0;
}
