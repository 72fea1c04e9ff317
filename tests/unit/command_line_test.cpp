// The command line's switches and the start-up defaults.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ezycom/config.h"
#include "platform/dos/environment.h"
#include "platform/terminal/screen.h"
#include "startup/main_line.h"
#include "startup/session.h"
#include "door_state.h"
#include "sample_system.h"
#include "tmux_pane.h"

namespace {

using testing_support::LocalRowText;
using testing_support::SetArgs;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

TEST(CommandLine, SwitchesTable) {
  struct Case {
    std::vector<std::string> args;
    bool local;
    int node;  // 0: the node switch is refused
  } cases[] = {
      {{}, false, 1},
      {{"/L"}, true, 1},
      {{"-l"}, true, 1},
      {{"/Lxyz"}, true, 1},
      {{"-n12"}, false, 12},
      {{"N5", "L"}, false, 1},
      {{"/X", "/Q7"}, false, 1},
      {{"/N3", "/N4", "/L"}, true, 4},
      // One tail, as DOS gets it: arguments are joined by blanks and split at blanks.
      {{"/N5 /L"}, true, 5},
      {{"  /N7   ", "", " -l"}, true, 7},
      {{"/N2 x", "/N9"}, false, 9},
      {{"/N1"}, false, 1},
      {{"/N255"}, false, 255},
      {{"/N300 /N5"}, false, 5},  // the last switch counts
      // A node that names no node's files, or another node's (the low 8 bits of 257 are 1).
      {{"/N256"}, false, 0},
      {{"/N257"}, false, 0},
      {{"/N300"}, false, 0},
      {{"/N0"}, false, 0},
      {{"/N"}, false, 0},
      {{"/Nx"}, false, 0},
      {{"/N-1"}, false, 0},
      {{"/N5", "-n256"}, false, 0},
  };
  for (const auto& c : cases) {
    SetArgs(c.args);
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    const std::string problem = NodeSwitchProblem();
    if (c.node == 0) {
      std::string last;
      for (int i = 1; i <= plat::ParamCount(); ++i)
        if (plat::ParamStr(i).size() >= 2 && (plat::ParamStr(i)[1] | 0x20) == 'n') last = plat::ParamStr(i);
      EXPECT_EQ(problem, "vurirud: " + last + ": the node must be a number from 1 to 255") << joined;
      continue;
    }
    EXPECT_EQ(problem, "") << joined;
    NodeNumber = 1;
    plat::ResetScreen();
    ParseCommandLine();
    EXPECT_EQ(LocalMode, c.local) << joined;
    EXPECT_EQ(NodeNumber, c.node) << joined;
  }
}

// The real program refuses such a node with status 1 and its message on standard error,
// before it has touched a file: no log, no error record, no socket, the drop file as it was.
TEST(CommandLine, ARefusedNodeTouchesNoFile) {
  for (const auto& args :
       {std::vector<std::string>{"/N256"}, {"/N257"}, {"/N0"}, {"-n"}, {"/L", "/N1000"}, {"--attach", "/N300"}}) {
    const std::string switchText = args.back();
    SCOPED_TRACE(switchText);
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::MakeSample(dir.path(), "--users 3 --exitinfo 1"));
    const std::set<std::string> before = Names(dir.path());
    const std::vector<unsigned char> drop = testing_support::ReadBytes(dir / "exitinfo.1");
    std::string command = "cd '" + dir.path() + "' && EZY='" + dir.path() + "' " VURIRUD_BINARY;
    for (const std::string& a : args) command += " " + a;
    command += " </dev/null 2>&1 >/dev/null; echo \"status=$?\"";
    const std::string out = testing_support::Shell(command);
    EXPECT_NE(out.find("vurirud: " + switchText + ": the node must be a number from 1 to 255\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("status=1"), std::string::npos) << out;
    EXPECT_EQ(Names(dir.path()), before) << "a file was made";
    EXPECT_EQ(testing_support::ReadBytes(dir / "exitinfo.1"), drop);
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
