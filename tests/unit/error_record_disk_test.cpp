// The error record on a full disk: its line is written whole or not at all, and the
// handler's own write failure (101) ends in the last-resort message.
#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "sample_system.h"
#include "services/error_handler.h"
#include "startup/session.h"

using namespace testing_support;

namespace {

void FailWithReadError() { plat::RunError(100); }

// In a child with dir on a disk of `disk`: runs a failure through the handler; 0 when
// error.tk ends as `expected` ("" for no file), else a number saying what went wrong.
int FailOnSmallDisk(const std::string& dir, const std::string& before, size_t filler, const std::string& expected) {
  return InChild([&] {
    if (!MountSmallDisk(dir, "size=4k")) return 200;  // one page
    std::string tk = dir + "/error.tk";
    if (!before.empty()) WriteText(tk, before);
    if (filler > 0) WriteText(dir + "/filler", std::string(filler, 'f'));
    HomePath = plat::DosFormOfHostPath(dir) + "\\";
    LocalSession = true;
    plat::ResetScreen();
    plat::ExitProc = nullptr;
    plat::LastResortHook = ShowLastResortMessage;
    InstallErrorExitHandler();
    int code = plat::RunProgram(FailWithReadError);
    if (code != 101) return 1;
    if (LocalScreenText().find("RuNTiMe eRRoR 101 aT ") == std::string::npos) return 2;
    if (expected.empty() ? PathExists(tk) : ReadText(tk) != expected) return 3;
    return 0;
  });
}

TEST(ErrorRecordOnAFullDisk, TheOldLinesStayAndNoHalfLineIsLeft) {
  TempDir dir;
  std::string old;
  while (old.size() < 4040) old += "> 01.01.2026  10:00:00  0000:0000 in C:\\VURIRUD CODE:2@FILE NOT FOUND\r\n";
  old.resize(4040);
  // The old lines all but fill the disk's one page: the new line fits only in part.
  int rc = FailOnSmallDisk(dir.path(), old, 0, old);
  if (rc == 200) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(rc, 0);
}

TEST(ErrorRecordOnAFullDisk, AFileMadeForTheLineIsRemovedAgain) {
  TempDir dir;
  int rc = FailOnSmallDisk(dir.path(), "", 4096, "");
  if (rc == 200) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(rc, 0);
}

}  // namespace
