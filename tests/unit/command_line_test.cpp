// The command line's switches and the start-up defaults.
#include <gtest/gtest.h>

#include "ezycom/config.h"
#include "platform/dos/environment.h"
#include "platform/terminal/screen.h"
#include "startup/main_line.h"
#include "startup/session.h"
#include "door_state.h"

namespace {

using testing_support::LocalRowText;
using testing_support::SetArgs;

TEST(CommandLine, SwitchesTable) {
  struct Case {
    std::vector<std::string> args;
    bool local;
    int node;
  } cases[] = {
      {{}, false, 1},
      {{"/L"}, true, 1},
      {{"-l"}, true, 1},
      {{"/Lxyz"}, true, 1},
      {{"/N"}, false, 0},
      {{"/N300"}, false, 44},
      {{"-n12"}, false, 12},
      {{"N5", "L"}, false, 1},
      {{"/X", "/Q7"}, false, 1},
      {{"/N3", "/N4", "/L"}, true, 4},
      // One tail, as DOS gets it: arguments are joined by blanks and split at blanks.
      {{"/N5 /L"}, true, 5},
      {{"  /N7   ", "", " -l"}, true, 7},
      {{"/N2 x", "/N9"}, false, 9},
  };
  for (const auto& c : cases) {
    SetArgs(c.args);
    NodeNumber = 1;
    plat::ResetScreen();
    ParseCommandLine();
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(LocalMode, c.local) << joined;
    EXPECT_EQ(NodeNumber, c.node) << joined;
  }
}

TEST(CommandLine, StartBannerAndOs2Notice) {
  SetArgs({});
  setenv("DOS_VERSION", "20.30", 1);
  SetDefaults();
  plat::ResetScreen();
  ParseCommandLine();
  unsetenv("DOS_VERSION");
  EXPECT_EQ(LocalRowText(1).rfind("ZADIDIVORAZI version 0.20", 0), 0u) << LocalRowText(1);
  EXPECT_EQ(LocalRowText(2).rfind("\xFE OS/2 DETECTED", 0), 0u) << LocalRowText(2);
}

TEST(StartupDefaults, ScreenPathIsTheProgramDirectoryAndHomeIsTheSystemPath) {
  // This test program lives in the build tree's tests directory: drive D: there.
  setenv("DOS_DRIVE_D", BUILD_DIR, 1);
  SystemPath = "C:\\EZY\\";
  SystemConfig = {};
  SystemConfig.Set(ConfigField::ScreenPath, "C:\\IGNORED\\");
  SystemConfig.Set(ConfigField::InactivityMinutes, uint8_t{30});
  SetDefaults();
  EXPECT_EQ(HomePath, "C:\\EZY\\");
  EXPECT_EQ(ScreenRows, 25);
  EXPECT_EQ(SliceValue, 1000);
  unsetenv("DOS_DRIVE_D");
  EXPECT_EQ(ProgramDir, "D:\\TESTS\\");
  EXPECT_EQ(Config.Get(ConfigField::ScreenPath), "D:\\TESTS\\");
  EXPECT_EQ(ScreenDir, "D:\\TESTS\\");
  EXPECT_EQ(Config.Get(ConfigField::InactivityMinutes), 5);
  // The images as read stay as they were; the session works on its copies.
  EXPECT_EQ(SystemConfig.Get(ConfigField::InactivityMinutes), 30);
}

}  // namespace
