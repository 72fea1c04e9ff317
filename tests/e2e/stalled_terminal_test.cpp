// Nobody reading: a caller who stops reading with keys typed ahead, and a sysop's terminal
// that stops reading while the caller goes on. Neither may hold the node.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

constexpr int kWaitMs = 15000;
constexpr char kCounterAt[] = "\x1b[16;67H";

bool MakeSystem(const TempDir& dir) {
  return MakeSample(dir.path(), "--users 1000 --exitinfo 1 --baud 38400 --comport 1 --security 100 "
                                "--screens " SOURCE_DIR "/screens");
}

// Waits for the door to end without reading anything it sends; false on time-out.
bool EndsUnread(const DoorProcess& door, int timeoutMs) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, door.pid(), 0));
  if (pidfd < 0) return false;
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = poll(&p, 1, timeoutMs) == 1;
  close(pidfd);
  return ended;
}

// Ctrl-R asks for the caller's whole screen again; hundreds of them are far more than the
// line holds. The caller reads none of it. Once the line has taken nothing for the
// inactivity allowance the session ends as an idle time-out, not after every key typed
// ahead has had its own allowance (and the door waits for room without spinning meanwhile).
TEST(StalledLine, CallerWhoStopsReadingWithTypeAheadEndsAsIdle) {
  TempDir dir;
  ASSERT_TRUE(MakeSystem(dir));
  DoorOptions o;
  o.cwd = dir.path();
  o.env = {{"EZY", dir.path()}};
  o.caller = CallerLine::Socket;
  o.sysopTerminal = false;
  o.faketime = "+0 x60";  // the ten minutes' allowance in ten seconds
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitCaller([](const std::string& s) { return s.find(kCounterAt) != std::string::npos; }, kWaitMs));
  const std::string typeAhead(300, '\x12');
  ASSERT_EQ(write(door.callerFd(), typeAhead.data(), typeAhead.size()), static_cast<ssize_t>(typeAhead.size()));

  ASSERT_TRUE(EndsUnread(door, 60000)) << "the door still holds the node";
  EXPECT_EQ(door.Wait(kWaitMs), 0);
  const std::string log = ReadText(dir / "TKLOG.1");
  EXPECT_NE(log.find("[SYS] user didn't move"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
}

// The sysop's terminal stops reading; the caller pages on through many screens and
// leaves. Frames the terminal does not take are dropped; when it reads again it gets the
// screen as it is now, drawn whole.
TEST(StalledSysopTerminal, CallerIsServedAndTheScreenIsRedrawnWhenItReadsAgain) {
  TempDir dir;
  ASSERT_TRUE(MakeSystem(dir));
  DoorOptions o;
  o.cwd = dir.path();
  o.env = {{"EZY", dir.path()}};
  o.caller = CallerLine::Socket;
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  door.StallSysop();
  ASSERT_TRUE(door.WaitCallerText(kCounterAt, kWaitMs));
  for (int page = 1; page <= 60; ++page) {
    const size_t mark = door.CallerBytes().size();
    door.SendCaller("6");
    ASSERT_TRUE(door.WaitCaller([&](const std::string& s) { return s.find(kCounterAt, mark) != std::string::npos; },
                                kWaitMs))
        << "page " << page << " never came";
  }
  // Page 61 starts at record 901; the sysop's screen shows it once the terminal reads.
  door.StallSysop(false);
  EXPECT_TRUE(door.WaitSysopText("  901", kWaitMs)) << door.SysopScreen().ScreenText();
  door.SendCaller("\x1b");
  EXPECT_EQ(door.Wait(kWaitMs), 0);
}

}  // namespace
