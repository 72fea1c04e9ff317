// Finding the Ezycom system directory and task number, and reading CONFIG and CONSTANT.EZY.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

// Runs ReadEzycomConfig against sample or hand-made files in a temporary directory and checks the
// paths, task number, messages and exit code that result. Its input is process-wide: the EZY and
// TASK variables, the program arguments and the current directory. SetUp therefore gives these and
// the two record images a known start, and TearDown clears the variables and returns to the saved
// directory. A test arranges its input first and then calls Run, again after each change of TASK
// or EZY.
class EzycomConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ResetScreen();
    unsetenv("TASK");
    setenv("EZY", dir.path().c_str(), 1);
    SetArgs({});
    SystemConfig = {};
    SystemConstants = {};
    // With a null buffer getcwd allocates the string itself, so it is copied into cwd and then
    // freed.
    char* here = getcwd(nullptr, 0);
    cwd = here;
    free(here);
  }
  void TearDown() override {
    if (chdir(cwd.c_str()) != 0) {}
    unsetenv("EZY");
    unsetenv("TASK");
  }
  static int Run() { return ExitCodeOf(ReadEzycomConfig); }
  TempDir dir;
  std::string cwd;
};

TEST_F(EzycomConfig, SystemPathIsTheFullUpperCasePathWithBackslash) {
  ASSERT_TRUE(MakeSample(dir.path()));
  setenv("EZY", (dir.path() + "/.").c_str(), 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(SystemPath, plat::DosFormOfHostPath(dir.path()) + "\\");
  EXPECT_EQ(SystemConstants.Get(ConstantsField::SysopAlias), "The Sample Sysop");
  unsetenv("EZY");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(SystemPath, plat::DosFormOfHostPath(dir.path()) + "\\");
}

TEST_F(EzycomConfig, TaskNumberFromTaskAndTheNodeSwitch) {
  // The numbers follow the low byte, with 0 raised to 1 and anything above 250 lowered to it: 300
  // gives 300 - 256 = 44, 256 gives 0 and so 1, -3 gives 253 and so 250. A /N or -n switch wins
  // over TASK, and N5 without a switch sign is ignored.
  struct Case {
    const char* task;
    std::vector<std::string> args;
    int expect;
  } cases[] = {
      {"7", {}, 7},        {"0", {}, 1},         {"word", {}, 1},    {"256", {}, 1},
      {"300", {}, 44},     {"253", {}, 250},     {"-3", {}, 250},    {"7", {"/N12"}, 12},
      {"7", {"-n12"}, 12}, {nullptr, {"/N"}, 1}, {"3", {"N5", "/X9"}, 3},
  };
  for (const auto& c : cases) {
    if (c.task) setenv("TASK", c.task, 1); else unsetenv("TASK");
    SetArgs(c.args);
    Run();
    EXPECT_EQ(TaskNumber, c.expect) << "TASK=" << (c.task ? c.task : "(unset)");
  }
}

TEST_F(EzycomConfig, PerTaskFileThenCurrentDirectoryThenSystemDirectory) {
  ASSERT_TRUE(MakeSample(dir.path()));
  TempDir here;
  ASSERT_EQ(chdir(here.path().c_str()), 0);
  Run();
  EXPECT_EQ(EzyFileName("CONFIG"), SystemPath + "CONFIG.EZY");
  // An empty file is enough, as EzyFileName goes by its presence, and it is found without another
  // Run.
  WriteText(here / "CONFIG.EZY", "");
  EXPECT_EQ(EzyFileName("CONFIG"), "CONFIG.EZY");
  setenv("TASK", "7", 1);
  WriteText(dir / "CONFIG.7", std::string(6144, 'x'));
  Run();
  // CONFIG.7 in the system directory wins although CONFIG.EZY still lies in the current one.
  EXPECT_EQ(EzyFileName("CONFIG"), SystemPath + "CONFIG.7");
  EXPECT_EQ(SystemConfig.bytes[0], 'x');
}

TEST_F(EzycomConfig, MissingFilesSayWhyAndLeaveTheImagesEmpty) {
  setenv("EZY", (dir.path() + "/nowhere").c_str(), 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LocalScreenText(),
            "\xFE System Path Invalid.\n\xFE Please Change EZY Environment Variable.\n"
            "\xFE CONFIG.EZY not found\n\xFE Use CONFIG.EXE to Create it\n\xFE Won't use EZYCOM\n");
  plat::ResetScreen();
  setenv("EZY", dir.path().c_str(), 1);
  WriteText(dir / "CONFIG.EZY", std::string(6144, 'c'));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LocalScreenText(),
            "\xFE CONSTANT.EZY not found\n\xFE Use CONFIG.EXE to Create it\n\xFE Won't use EZYCOM\n");
  // CONFIG.EZY was there in full length, yet its image stays zero because CONSTANT.EZY is missing.
  EXPECT_EQ(SystemConfig.bytes[0], 0);
}

TEST_F(EzycomConfig, ShortRecordsAreReadErrors) {
  WriteText(dir / "CONFIG.EZY", std::string(6000, 'c'));
  WriteText(dir / "CONSTANT.EZY", std::string(1609, 'k'));
  EXPECT_EQ(Run(), 100);
  WriteText(dir / "CONFIG.EZY", std::string(6144, 'c'));
  // CONFIG.EZY now has its full 6144 bytes, so this read error comes from CONSTANT.EZY, one byte
  // shorter than before.
  WriteText(dir / "CONSTANT.EZY", std::string(1608, 'k'));
  EXPECT_EQ(Run(), 100);
}

TEST_F(EzycomConfig, AccessErrorIsFinalNotRetried) {
  // A directory of that name cannot be opened as a file: access denied, code 5, at once.
  WriteText(dir / "CONFIG.EZY", std::string(6144, 'c'));
  mkdir((dir / "CONSTANT.EZY").c_str(), 0755);
  EXPECT_EQ(Run(), 5);
  EXPECT_TRUE(plat::ErrorPending);
}

}  // namespace
