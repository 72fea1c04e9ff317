#include "sysop/swap.h"

#include "platform/exit_chain.h"

namespace {
plat::ExitHandler savedExitProc = nullptr;
}

void SwapInstall() {
  savedExitProc = plat::ExitProc;
  plat::ExitProc = SwapExitHandler;
}

// Gives swap space back if the program ends while it is reserved; the shell reserves
// none yet, so only the chain goes on.
void SwapExitHandler() { plat::ExitProc = savedExitProc; }
