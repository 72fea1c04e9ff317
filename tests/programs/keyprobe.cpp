// Shows what the sysop's keyboard delivers: takes the terminal as the door does, then logs
// every key's BIOS word (enhanced read, "SSAA" in hex) to the file named on the command
// line, one per line, until "q" ("!" crashes it, "$" lends the terminal out until a line is typed). The screen shows the same.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include <string>

#include "platform/terminal/console.h"
#include "platform/terminal/console_suspend.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* log = std::fopen(argv[1], "w");
  if (log == nullptr) return 2;
  // The door's signal settings: the hang-up of the sysop's terminal ends nothing by itself
  // (the console turns headless and the key read reports that no key can come), and a
  // crash gives the terminal back.
  plat::InstallSignalHandlers();
  if (!plat::ConsoleOpen(-1)) {
    std::fputs("headless\n", log);
    return 1;
  }
  plat::TextAttr = 0x1E;
  plat::WriteText("KEYPROBE READY\r\n");
  plat::TextAttr = 0x07;
  std::fprintf(log, "ready%s\n", plat::ConsoleSizeProblem().empty() ? "" : " small");
  std::fflush(log);
  for (;;) {
    uint16_t word = plat::KbdRead(true);
    if (word == 0) break;  // the terminal went away
    std::fprintf(log, "%04X\n", word);
    std::fflush(log);
    char line[32];
    std::snprintf(line, sizeof line, "key %04X\r\n", word);
    plat::WriteText(line);
    if ((word & 0xFF) == 'q') break;
    if ((word & 0xFF) == '!') std::abort();  // a crash while the terminal is raw
    if ((word & 0xFF) == '$') {
      // Lends the terminal out as the DOS shell does, until a line is typed in normal mode.
      plat::ConsoleSuspend();
      char line[64];
      ssize_t n = read(0, line, sizeof line);
      std::fprintf(log, "line %d\n", static_cast<int>(n));
      std::fflush(log);
      plat::ConsoleResume();
    }
  }
  plat::WriteText("KEYPROBE DONE");
  plat::ConsoleClose();
  std::fclose(log);
  return 0;
}
