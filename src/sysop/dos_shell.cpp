#include "sysop/dos_shell.h"

#include <cstring>
#include <string>

#include "door/ansi.h"
#include "door/fossil_port.h"
#include "door/output.h"
#include "platform/dos/arena.h"
#include "platform/terminal/console.h"
#include "platform/terminal/console_suspend.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "sysop/swap.h"
#include "util/files.h"
#include "util/local_write.h"
#include "util/strings.h"

void SysopShell() {
  // The saved screen is door data and lives in the swap region, as on DOS: it goes out and
  // comes back with the rest.
  auto* savedScreen = static_cast<uint8_t*>(plat::ArenaAlloc(plat::kScreenBytes));
  if (savedScreen == nullptr || !SwapPrepare(plat::ArenaTop(), "SWAP.$$$")) {
    plat::ArenaFree(savedScreen);
    LocalWriteLine("Unable to allocate swap space");
    return;
  }
  const uint8_t column = plat::WhereX();
  const uint8_t row = plat::WhereY();
  const uint8_t attr = plat::TextAttr;
  std::memcpy(savedScreen, plat::ScreenMemory, plat::kScreenBytes);

  CursorTo(1, 23);
  SendText("\x1b[35mSysOp shelled 2 D0S");
  CarrierDetected();  // the status call hands the line what the driver still holds

  plat::TextColor(7);
  plat::TextBackground(0);
  plat::ClrScr();
  LocalWriteLine("Allocated " + IntToStr(SwapBytes) + " bytes ");

  // The terminal goes back to its normal mode for the shell; the shell itself starts with
  // the signal settings the door found (the platform's execute undoes the door's own).
  plat::ConsoleRefresh();
  plat::ConsoleSuspend();
  // The swap space was ready, yet the region could not be saved (a failing disk): the shell
  // did not run, and the sysop is told as when no space could be had.
  const bool notStarted = ExecWithSwap(plat::GetEnv("COMSPEC"), "") == kExecNotStarted;
  plat::ConsoleResume();

  SwapRelease();
  // The home directory whole: a host directory has no DOS length limit.
  if (!plat::ChangeDirectory(DirWithoutBackslash(HomePath))) plat::RunError(plat::kDosPathNotFound);

  std::memcpy(plat::ScreenMemory, savedScreen, plat::kScreenBytes);
  plat::ArenaFree(savedScreen);
  CursorTo(1, 23);
  SendText("\x1b[35m" + std::string(19, ' '));
  SetColor(attr & 0x0F, attr >> 4);
  CursorTo(column, row);
  if (notStarted) LocalWriteLine("Unable to allocate swap space");
}
