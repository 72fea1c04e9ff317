// vurirud: the BBS door's program entry.
#include "platform/environment.h"
#include "platform/exit_chain.h"
#include "startup/main_line.h"

int main(int argc, char** argv) {
  plat::SetCommandLine(argc, argv);
  return plat::RunProgram(MainLine);
}
