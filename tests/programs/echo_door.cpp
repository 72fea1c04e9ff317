// A door that echoes: the real start-up and shut-down around a loop that sends back
// every key it reads, until Escape. End-to-end tests drive it to see the input side
// (watchers, key readers, port) through the real binary's start and end.
//
// It takes the real door's command line, environment and files. The integrity check is
// left out: this program carries no integrity trailer.
#include <string>

#include "door/output.h"
#include "door/watch.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/wait.h"
#include "startup/main_line.h"

namespace {

void EchoLine() {
  RunTimeSetup();
  StartUp();
  // The caller's sign that the session has started (early input is purged by then).
  SendText("echo door ready\r\n");
  for (;;) {
    char ch = WaitKey();
    if (ch == 27) break;
    SendText(std::string(1, ch));
  }
  ShutDown();
}

}  // namespace

int main(int argc, char** argv) {
  plat::InstallSignalHandlers();
  plat::SetCommandLine(argc, argv);
  return plat::RunProgram(EchoLine);
}
