// The real binary with host paths a DOS program never had: a system directory of 200
// characters, a program file replaced while it runs, a program file it may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <functional>

#include "door_process.h"
#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

constexpr int kTimeout = 20000;
const std::string kFirstPage = "\x1b[16;67H    1";  // the record counter of the first page

std::string SampleArgs() {
  return "--users 20 --exitinfo 1 --baud 38400 --comport 1 --security 100 --screens " SOURCE_DIR "/screens";
}

DoorOptions RemoteDoor(const std::string& ezy, const std::string& cwd) {
  DoorOptions o;
  o.cwd = cwd;
  o.env = {{"EZY", ezy}};
  o.caller = CallerLine::Socket;
  return o;
}

// Runs the door until its first list page and leaves with Escape; its exit code.
int RunSession(DoorProcess& door, const DoorOptions& o) {
  if (!door.Start(o)) return -2;
  if (!door.WaitCallerText(kFirstPage, kTimeout)) return -3;
  door.SendCaller("\x1b");
  return door.Wait(kTimeout);
}

TEST(HostPaths, ASystemDirectoryOf200CharactersIsUsedWhole) {
  TempDir base;
  std::string sys = base.path();
  while (plat::DosFormOfHostPath(sys).size() < 200) sys += "/system-directory";
  // The sample maker refuses a directory whose DOS path does not fit CONFIG.EZY's field:
  // the sample is made in a short one and moved there.
  ASSERT_TRUE(MakeSample(base / "sample", SampleArgs()));
  std::filesystem::create_directories(std::filesystem::path(sys).parent_path());
  std::filesystem::rename(base / "sample", sys);
  // The configuration's own fields keep their 60 characters: the user base and the screens
  // are named through a drive of their own. The list shows only when CONSTANT.EZY and
  // CONFIG.EZY were found; the marked list screen only when pelvor.ctl was.
  auto configBytes = ReadBytes(sys + "/CONFIG.EZY");
  SystemConfigImage config;
  std::copy_n(configBytes.begin(), config.bytes.size(), config.bytes.begin());
  config.Set(ConfigField::UserBasePath, "U:\\");
  WriteBytes(sys + "/CONFIG.EZY", {config.bytes.begin(), config.bytes.end()});
  WriteText(sys + "/pelvor.ctl", "[VURIRUD]\r\nPATH.ANS U:\\\r\n[END]\r\n");
  WriteText(sys + "/TKUL.ANS", ReadText(SOURCE_DIR "/screens/TKUL.ANS") + "SCREEN OF PELVOR.CTL");
  WriteText(sys + "/TKLOG.1", "old log line\r\n");
  WriteText(sys + "/error.tk", "> old error line\r\n");
  auto drop = ReadBytes(sys + "/exitinfo.1");
  drop.resize(1100, 'x');
  WriteBytes(sys + "/exitinfo.1", drop);

  DoorOptions o = RemoteDoor(sys, base.path());
  o.env.push_back({"DOS_DRIVE_U", sys});
  {
    DoorProcess door;
    EXPECT_EQ(RunSession(door, o), 0) << door.SysopScreen().ScreenText();
    EXPECT_NE(door.CallerBytes().find("SCREEN OF PELVOR.CTL"), std::string::npos);
  }
  std::string log = ReadText(sys + "/TKLOG.1");
  EXPECT_EQ(log.rfind("old log line\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  EXPECT_EQ(ReadBytes(sys + "/exitinfo.1").size(), 1028u);  // read and written back

  // A drop file too short: the failure is appended to the error file of the directory.
  drop.resize(100);
  WriteBytes(sys + "/exitinfo.1", drop);
  {
    DoorProcess door;
    ASSERT_TRUE(door.Start(o));
    EXPECT_EQ(door.Wait(kTimeout), 100);
  }
  std::string errors = ReadText(sys + "/error.tk");
  EXPECT_EQ(errors.rfind("> old error line\r\n", 0), 0u) << errors;
  EXPECT_NE(errors.find("CODE:100@READ ERROR\r\n"), std::string::npos) << errors;
  // Nothing was written anywhere but in the system directory.
  for (const auto& e : std::filesystem::recursive_directory_iterator(base.path()))
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().string().rfind(sys + "/", 0), 0u) << e.path();
    }
}

// Settings that name host directories: a value that begins with "/" is a host path whatever
// the current drive is, a DOS form keeps working, and the screens beside a program in a long
// directory are found under its whole name.
TEST(HostPaths, SettingsThatNameHostDirectoriesAreTakenAsSuch) {
  struct Row {
    const char* name;
    // Sets up the node in sys (a sample system), the door's options and the screens' marker.
    std::function<void(const std::string& base, const std::string& sys, DoorOptions& o, std::string& marker)> setUp;
  };
  auto artIn = [](const std::string& dir, const std::string& marker) {
    std::filesystem::create_directories(dir);
    WriteText(dir + "/TKUL.ANS", ReadText(SOURCE_DIR "/screens/TKUL.ANS") + marker);
  };
  const Row rows[] = {
      {"EZY a host path, started in it on its mapped drive",
       [](const std::string&, const std::string& sys, DoorOptions& o, std::string&) {
         o.env = {{"DOS_DRIVE_U", sys}, {"EZY", sys}};
         o.cwd = sys;
       }},
      {"EZY a host path ending in /, started elsewhere on another mapped drive",
       [](const std::string& base, const std::string& sys, DoorOptions& o, std::string&) {
         o.env = {{"DOS_DRIVE_U", sys}, {"DOS_DRIVE_V", base}, {"EZY", sys + "/"}};
         o.cwd = base;
       }},
      {"EZY in DOS form on its mapped drive",
       [](const std::string& base, const std::string& sys, DoorOptions& o, std::string&) {
         o.env = {{"DOS_DRIVE_U", sys}, {"EZY", "u:\\"}};
         o.cwd = base;
       }},
      {"PATH.ANS a host path, started on a mapped drive",
       [&](const std::string& base, const std::string& sys, DoorOptions& o, std::string& marker) {
         marker = "SCREEN OF A HOST PATH.ANS";
         artIn(base + "/art", marker);
         WriteText(sys + "/pelvor.ctl", "[VURIRUD]\r\nPATH.ANS " + base + "/art\r\n[END]\r\n");
         o.env = {{"DOS_DRIVE_U", sys}, {"EZY", sys}};
         o.cwd = sys;
       }},
      {"the screens beside a program whose directory's DOS name is over 60 characters",
       [&](const std::string& base, const std::string& sys, DoorOptions& o, std::string& marker) {
         marker = "SCREEN BESIDE THE PROGRAM";
         std::string prog = base;
         while (plat::DosFormOfHostPath(prog).size() <= 60) prog += "/program-directory";
         artIn(prog, marker);
         std::filesystem::copy_file(VURIRUD_BINARY, prog + "/vurirud");
         WriteText(sys + "/pelvor.ctl", "[OTHER]\r\nPATH.ANS C:\\NOWHERE\r\n[END]\r\n");
         o.binary = prog + "/vurirud";
         o.env = {{"EZY", sys}};
         o.cwd = base;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir base;
    const std::string sys = base / "srv/ezy";
    std::filesystem::create_directories(sys);
    ASSERT_TRUE(MakeSample(sys, SampleArgs()));
    DoorOptions o = RemoteDoor("", "");
    std::string marker;
    row.setUp(base.path(), sys, o, marker);
    DoorProcess door;
    EXPECT_EQ(RunSession(door, o), 0) << door.SysopScreen().ScreenText();
    if (!marker.empty()) {
      EXPECT_NE(door.CallerBytes().find(marker), std::string::npos) << "the screens are found";
    }
    const std::string log = PathExists(sys + "/TKLOG.1") ? ReadText(sys + "/TKLOG.1") : "";
    EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  }
}

TEST(HostPaths, TheProgramPathIsTheOneItStartedFrom) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(MakeSample(dir.path(), SampleArgs()));
  std::string program = dir / "prog/vurirud";
  std::filesystem::create_directories(dir / "prog");
  std::filesystem::copy_file(VURIRUD_BINARY, program);
  DoorOptions o = RemoteDoor(dir.path(), dir.path());
  o.binary = program;
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitCallerText(kFirstPage, kTimeout));
  // An update replaces the program file while the session runs, and the drop file cannot be
  // written back (a directory in its place): a run-time failure at the close.
  std::filesystem::copy_file(VURIRUD_BINARY, program + ".new");
  std::filesystem::rename(program + ".new", program);
  std::filesystem::remove(dir / "exitinfo.1");
  std::filesystem::create_directory(dir / "exitinfo.1");
  door.SendCaller("\x1b");
  EXPECT_EQ(door.Wait(kTimeout), 5);
  std::string errors = ReadText(dir / "error.tk");
  EXPECT_NE(errors.find(" in " + plat::DosFormOfHostPath(program) + " CODE:5@"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("DELETED"), std::string::npos) << errors;
}

// What stops the check is named, and only a mode that forbids reading is put down to the
// mode: a door out of descriptors is told so.
TEST(HostPaths, AnUnreadableProgramFileIsNamedAsSuchNotAsInfected) {
  const struct {
    const char* name;
    bool asNobody;  // run as a user who may not read the program (mode 0711)
    const char* nofile;
    const char* cause;
    bool modeNamed;
  } rows[] = {
      {"execute-only mode", true, nullptr, "Permission denied", true},
      {"no descriptor left for it", false, "5", "Too many open files", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.asNobody && geteuid() != 0) {
      std::cout << "needs root to run the door as a user who cannot read it\n";
      continue;
    }
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
    std::string program = dir / "vurirud";
    std::filesystem::copy_file(VURIRUD_BINARY, program);
    chmod(program.c_str(), 0711);
    DoorOptions o;
    if (row.asNobody) {
      o.binary = "setpriv";
      o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program, "/L"};
    } else {
      o.binary = "prlimit";
      o.args = {std::string("--nofile=") + row.nofile, program, "/L"};
    }
    o.cwd = dir.path();
    o.env = {{"EZY", dir.path()}};
    // A sanitizer build's leak check needs descriptors of its own.
    if (row.nofile != nullptr) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      o.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"});
    }
    DoorProcess door;
    ASSERT_TRUE(door.Start(o));
    EXPECT_EQ(door.Wait(kTimeout), 0);
    std::string screen = door.SysopScreen().ScreenText();
    EXPECT_NE(screen.find(std::string("Cannot read the program file to check it: ") + row.cause), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("needs read permission") != std::string::npos, row.modeNamed) << screen;
    EXPECT_EQ(screen.find("INFECTED"), std::string::npos) << screen;
  }
}

TEST(HostPaths, AFifoInPlaceOfABbsFileFailsAsADirectoryThereDoes) {
  struct Case {
    const char* file;
    int code;
  } cases[] = {{"exitinfo.1", 5}, {"CONFIG.EZY", 5}, {"pelvor.ctl", 5}, {"USERS.BBS", 5}};
  for (const Case& c : cases) {
    for (bool fifo : {true, false}) {
      TempDir dir;
      ASSERT_TRUE(MakeSample(dir.path(), SampleArgs()));
      std::filesystem::remove(dir / c.file);
      ASSERT_EQ(fifo ? mkfifo((dir / c.file).c_str(), 0644) : mkdir((dir / c.file).c_str(), 0755), 0);
      DoorProcess door;
      ASSERT_TRUE(door.Start(RemoteDoor(dir.path(), dir.path())));
      // A door blocked in open() would be killed here and give -1.
      EXPECT_EQ(door.Wait(5000), c.code) << c.file << (fifo ? " as a FIFO" : " as a directory");
    }
  }
}

}  // namespace
