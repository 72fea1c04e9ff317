// Machine faults in a door built from the door's own modules (tests/programs/fault_door):
// each ends as a run-time failure through the exit chain, so error.tk gets its line, the
// caller the notice, the BBS an untouched drop file and the sysop a usable terminal; a
// fault while that end runs ends the program at once, the terminal still restored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

constexpr int kWaitMs = 15000;
const std::string kFaultDoor = std::string(TEST_PROGRAMS_DIR) + "/fault_door";
constexpr char kNotice[] = "\r\n[SYS] RunTimeError occured - Please dial again and inform the SysOp\r\n";

// The door with a remote caller, its sysop terminal's far end held open by the test so
// its modes can be read after the door has gone.
class FaultSession {
 public:
  ~FaultSession() {
    if (slave_ >= 0) close(slave_);
  }

  bool Start(std::vector<std::pair<std::string, std::string>> env = {}) {
    if (!MakeSample(dir.path(), "--users 5 --exitinfo 1 --baud 38400 --comport 1")) return false;
    dropFile = ReadBytes(dir / "exitinfo.1");
    DoorOptions o;
    o.binary = kFaultDoor;
    o.cwd = dir.path();
    o.env = {{"EZY", dir.path()}};
    for (auto& e : env) o.env.push_back(e);
    o.caller = CallerLine::Socket;
    if (!door.Start(o)) return false;
    slave_ = open(ptsname(door.sysopFd()), O_RDWR | O_NOCTTY);
    return slave_ >= 0 && door.WaitCallerText("FAULT DOOR READY", kWaitMs);
  }

  bool TerminalRaw() {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & (ICANON | ECHO)) == 0;
  }

  std::string ErrorFile() { return PathExists(dir / "error.tk") ? ReadText(dir / "error.tk") : ""; }

  TempDir dir;
  DoorProcess door;
  std::vector<unsigned char> dropFile;

 private:
  int slave_ = -1;
};

TEST(FaultsE2E, EachFaultEndsAsARunTimeFailure) {
  ASSERT_EQ(access(kFaultDoor.c_str(), X_OK), 0) << kFaultDoor << " is not built";
  struct Row {
    const char* name;
    char key;
    std::string end;  // how the error line ends
  };
  const Row rows[] = {
      {"division by zero", 'z', " CODE:200@DEVISION BY ZERO\r\n"},
      {"stack overflow", 's', " CODE:202@STACK OVERFLOW\r\n"},
      {"null pointer", 'n', " CODE:216\r\n"},
      {"bus error", 'b', " CODE:216\r\n"},
      {"illegal instruction", 'i', " CODE:216\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultSession s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.TerminalRaw());
    s.door.SendCaller(std::string(1, row.key));
    const int code = std::stoi(row.end.substr(6));
    EXPECT_EQ(s.door.Wait(kWaitMs), code);

    const std::string line = s.ErrorFile();
    ASSERT_GE(line.size(), row.end.size()) << "no error line";
    EXPECT_EQ(line.substr(line.size() - row.end.size()), row.end) << line;
    EXPECT_EQ(line.find("0000:0000"), std::string::npos) << "the fault's address is known: " << line;
    EXPECT_NE(s.door.CallerBytes().find(kNotice), std::string::npos) << "the caller is told";
    EXPECT_TRUE(s.door.SysopScreen().Contains("[SYS] look into ERROR.TK for further details"));
    EXPECT_FALSE(s.door.SysopScreen().Contains("RuNTiMe eRRoR")) << "the failure was handled";
    EXPECT_NE(ReadText(s.dir / "TKLOG.1").find("Starting Session"), std::string::npos);
    EXPECT_EQ(ReadBytes(s.dir / "exitinfo.1"), s.dropFile) << "the BBS's drop file is left whole";
    EXPECT_FALSE(s.TerminalRaw()) << "the sysop's terminal is given back";
  }
}

TEST(FaultsE2E, AFaultWhileAFaultEndsEndsAtOnce) {
  ASSERT_EQ(access(kFaultDoor.c_str(), X_OK), 0) << kFaultDoor << " is not built";
  FaultSession s;
  ASSERT_TRUE(s.Start({{"FAULT_DOOR_AGAIN", "1"}}));
  ASSERT_TRUE(s.TerminalRaw());
  s.door.SendCaller("z");
  EXPECT_EQ(s.door.Wait(kWaitMs), 128 + SIGSEGV) << "ended by the second fault's own signal";
  EXPECT_FALSE(s.TerminalRaw()) << "the sysop's terminal is given back";
  EXPECT_NE(s.door.SysopBytes().find("\x1b[?25h"), std::string::npos) << "the cursor is shown again";
  EXPECT_EQ(ReadBytes(s.dir / "exitinfo.1"), s.dropFile);
}

}  // namespace
