// The real binary's start-up and shut-down: the log of a local session, run-time failures
// at start, the integrity check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

// Starts the door on a freshly made sample directory and judges it by exit status, the sysop's
// screen and the files it leaves. LocalDoor builds the launch options and RunToEnd steers a
// healthy session to its end; the failure tests damage one input after MakeSample and before
// Start, then simply wait. Which files are missing matters as much as what is said: no TKLOG.1 or
// error.tk shows how early the door stopped.
constexpr int kTimeout = 20000;

// The working directory and EZY both point at the sample. The default /L gives a local session; a
// test that wants the drop file read passes an empty list instead.
DoorOptions LocalDoor(const TempDir& dir, std::vector<std::string> args = {"/L"}) {
  DoorOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env = {{"EZY", dir.path()}};
  return o;
}

// Leaves the list with Escape once it is up, so the door reaches its normal end.
int RunToEnd(DoorProcess& door) {
  // Escape must go out once only, and not before the list is drawn. The predicate that is never
  // true turns WaitSysop into a pause of up to 50 ms that keeps the screen current; 20000 / 50
  // gives 400 rounds.
  bool sent = false;
  for (int i = 0; i < kTimeout / 50 && door.Running(); ++i) {
    if (!sent && door.SysopScreen().Contains("Torvik UserList")) {
      door.SendSysop("\x1b");
      sent = true;
    }
    door.WaitSysop([](const TermView&) { return false; }, 50);
  }
  return door.Wait(kTimeout);
}

TEST(Spine, LocalSessionLeavesItsLogEntries) {
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
  DoorProcess door;
  ASSERT_TRUE(door.Start(LocalDoor(dir)));
  EXPECT_EQ(RunToEnd(door), 0);
  std::string log = ReadText(dir / "TKLOG.1");
  EXPECT_EQ(log.rfind("_ __ __ __ DATE: ", 0), 0u) << log;
  for (const char* entry : {"Starting Session [NODE:001]", "system.os: DOS", "Closing Session"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << " in\n" << log;
  // The version line stands on the cleared screen at the end.
  EXPECT_TRUE(door.SysopScreen().Contains("ZADIDIVORAZI version 0.20")) << door.SysopScreen().ScreenText();
  EXPECT_FALSE(PathExists(dir / "error.tk"));
}

TEST(Spine, ShortDropFileEndsWithReadErrorRecord) {
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
  // 1000 bytes fall short of the 1028 of a full drop file. The empty argument list below makes the
  // door read it, and the exit status 100 is the code in the record.
  WriteBytes(dir / "exitinfo.1", std::vector<unsigned char>(1000, 1));
  DoorProcess door;
  ASSERT_TRUE(door.Start(LocalDoor(dir, {})));
  EXPECT_EQ(door.Wait(kTimeout), 100);
  std::string record = ReadText(dir / "error.tk");
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.rfind("> ", 0), 0u);
  EXPECT_NE(record.find(" in C:\\"), std::string::npos) << record;
  EXPECT_NE(record.find("CODE:100@READ ERROR\r\n"), std::string::npos) << record;
  TermView& screen = door.SysopScreen();
  EXPECT_TRUE(screen.Contains("[SYS] RunTimeError occured - Please dial again and inform the SysOp"));
  EXPECT_TRUE(screen.Contains("[SYS] look into ERROR.TK for further details"));
  EXPECT_TRUE(screen.Contains("ZADIDIVORAZI version 0.20"));
  // The last-resort line belongs to failures that could not be recorded; here error.tk was
  // written, so it must not show.
  EXPECT_FALSE(screen.Contains("RuNTiMe eRRoR"));
}

TEST(Spine, ShortConfigShowsOnlyTheLastResortLine) {
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
  WriteBytes(dir / "CONFIG.EZY", std::vector<unsigned char>(6000, 0));
  DoorProcess door;
  ASSERT_TRUE(door.Start(LocalDoor(dir)));
  EXPECT_EQ(door.Wait(kTimeout), 100);
  std::string text = door.SysopScreen().ScreenText();
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  ASSERT_EQ(text.rfind("RuNTiMe eRRoR 100 aT ", 0), 0u) << text;
  // The address varies from build to build, so only its length is compared: 21 characters of
  // prefix and 10 of address make 31. Any other text on the screen would make it longer.
  EXPECT_EQ(text.size(), std::string("RuNTiMe eRRoR 100 aT 0000:0000.").size()) << text;
  EXPECT_FALSE(PathExists(dir / "error.tk"));
}

TEST(Spine, ChangedExecutableIsReportedAndEndsWithZero) {
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
  auto bytes = ReadBytes(VURIRUD_BINARY);
  // Change one byte of the program's own version text: harmless to run, fatal to the hash.
  std::string needle = "ZADIDIVORAZI";
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  *at = 'z';
  WriteBytes(dir / "vurirud", bytes);
  // The copy needs execute permission before the door can be started from it.
  chmod((dir / "vurirud").c_str(), 0755);
  DoorOptions o = LocalDoor(dir);
  o.binary = dir / "vurirud";
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  EXPECT_EQ(door.Wait(kTimeout), 0);
  EXPECT_TRUE(door.SysopScreen().Contains("FiLE INFECTED BY A VIRUS OR A HACKER"))
      << door.SysopScreen().ScreenText();
  // The integrity check ends the run before a log is opened.
  EXPECT_FALSE(PathExists(dir / "TKLOG.1"));
}

TEST(Spine, LocalSessionNeverWritesTheDropFile) {
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3 --exitinfo 1 --opaque"));
  auto before = ReadBytes(dir / "exitinfo.1");
  struct stat st0{};
  stat((dir / "exitinfo.1").c_str(), &st0);
  DoorProcess door;
  ASSERT_TRUE(door.Start(LocalDoor(dir)));
  EXPECT_EQ(RunToEnd(door), 0);
  EXPECT_EQ(ReadBytes(dir / "exitinfo.1"), before);
  struct stat st1{};
  stat((dir / "exitinfo.1").c_str(), &st1);
  // Equal bytes alone would miss a file replaced by an identical copy; the inode number gives that
  // away.
  EXPECT_EQ(st0.st_ino, st1.st_ino);
}

TEST(Spine, SampleMadeWithARelativePathIsUsable) {
  TempDir dir;
  // As the demo does it: the generator is given a path relative to where it runs.
  std::string cmd = "cd '" + dir.path() + "' && mkdir sample && " MKSAMPLE_BINARY " sample --users 2";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  DoorOptions o;
  o.args = {"/L"};
  o.cwd = dir / "sample";
  o.env = {{"EZY", o.cwd}};
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  // The name comes from the generated user base, so seeing it shows the door found the files
  // through the path the generator derived.
  EXPECT_TRUE(door.WaitSysopText("Sysop Of The Sample", kTimeout)) << door.SysopScreen().ScreenText();
  door.SendSysop("\x1b");
  EXPECT_EQ(door.Wait(kTimeout), 0);
}

}  // namespace
