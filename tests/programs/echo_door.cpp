// A door that echoes: the real start-up and shut-down around a loop that sends back
// every key it reads, until Escape. End-to-end tests drive it to see the input side
// (watchers, key readers, port) through the real binary's start and end.
//
// It takes the real door's command line, environment and files. The integrity check is
// left out: this program carries no integrity trailer.
#include <string>

#include "door/fossil_port.h"
#include "door/output.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/environment.h"
#include "platform/exit_chain.h"
#include "platform/wait.h"
#include "startup/banner.h"
#include "startup/control_file.h"
#include "startup/main_line.h"
#include "startup/session.h"
#include "startup/session_close.h"
#include "sysop/swap.h"

namespace {

void EchoLine() {
  RunTimeSetup();
  ReadEzycomConfig();
  SwapInstall();
  SetDefaults();
  ParseCommandLine();
  ReadControlFile(kProgramName);
  StartSession();
  // The caller's sign that the session has started (early input is purged by then).
  SendText("echo door ready\r\n");
  for (;;) {
    char ch = WaitKey();
    if (ch == 27) break;
    SendText(std::string(1, ch));
  }
  ShowClosingBanner();
  if (!LocalSession && CarrierDetected()) WaitOutputDrained();
  CloseSession();
}

}  // namespace

int main(int argc, char** argv) {
  plat::InstallSignalHandlers();
  plat::SetCommandLine(argc, argv);
  return plat::RunProgram(EchoLine);
}
