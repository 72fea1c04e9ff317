// The real door's endings against type-ahead and a vanished sysop terminal: a hang-up or a
// request to end closes the session at once however much the caller typed ahead, and the
// sysop's terminal hanging up ends a local session but not a remote caller's.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>

#include "door_process.h"
#include "sample_system.h"
#include "startup/session.h"

using namespace testing_support;

namespace {

// Bounds the waits for text and the ordinary end by Escape; an end that must come at once gets
// kEndMs instead.
constexpr int kStartMs = 15000;
// Far below what the type-ahead would cost when taken one byte a frame (minutes).
constexpr int kEndMs = 5000;
// Cursor to row 16, column 67, then the number right-aligned in five columns; a 2 at the same
// place shows that the list has moved on.
constexpr char kFirstCounter[] = "\x1b[16;67H    1";

DoorOptions DoorIn(const TempDir& dir) {
  DoorOptions o;
  o.cwd = dir.path();
  o.env = {{"EZY", dir.path()}};
  return o;
}

// True only once the counter has reached the caller, so a test's first key meets a list already
// drawn.
bool StartRemote(DoorProcess& door, const TempDir& dir) {
  if (!MakeSample(dir.path(), "--users 20 --exitinfo 1 --baud 38400 --comport 1 --security 65535 --screens " SOURCE_DIR
                              "/screens"))
    return false;
  DoorOptions o = DoorIn(dir);
  o.caller = CallerLine::Socket;
  return door.Start(o) && door.WaitCallerText(kFirstCounter, kStartMs);
}

int32_t CarrierDrops(const TempDir& dir) {
  SessionRecordImage rec;
  auto bytes = ReadBytes(dir / "exitinfo.1");
  // Bounded by both sizes, so neither a short nor an overlong file overruns the record.
  std::copy_n(bytes.begin(), std::min(bytes.size(), rec.bytes.size()), rec.bytes.begin());
  return rec.Get(ExitInfo::CarrierDrops);
}

void ExpectClosedAsLostCarrier(const TempDir& dir) {
  const std::string log = ReadText(dir / "TKLOG.1");
  const size_t dropped = log.find("[SYS] user dropped carrier");
  EXPECT_NE(dropped, std::string::npos) << log;
  // Searches from the carrier line on, so the order counts too; without that line it starts at 0,
  // and this check still gives its own result.
  EXPECT_NE(log.find("Closing Session", dropped == std::string::npos ? 0 : dropped), std::string::npos) << log;
}

TEST(EndingsE2E, UserPageWithTypeAheadEndsAtOnce) {
  struct Row {
    const char* name;
    std::function<void(DoorProcess&)> event;
  };
  const Row rows[] = {
      {"the caller hangs up", [](DoorProcess& d) { d.CloseCaller(); }},
      {"SIGTERM", [](DoorProcess& d) { kill(d.pid(), SIGTERM); }},
      {"SIGHUP", [](DoorProcess& d) { kill(d.pid(), SIGHUP); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    DoorProcess door;
    ASSERT_TRUE(StartRemote(door, dir));
    door.SendCaller("\r");
    // The page must be open before the flood, or the list would take the bytes as its keys.
    ASSERT_TRUE(door.WaitCallerText("r0ck enter", kStartMs));
    // 65536 bytes: working through them within kEndMs would take over 13000 a second, so a door
    // that reads them all first fails the wait.
    door.SendCaller(std::string(64 * 1024, 'x'));
    row.event(door);
    EXPECT_EQ(door.Wait(kEndMs), 0);
    ExpectClosedAsLostCarrier(dir);
    EXPECT_EQ(CarrierDrops(dir), 1) << "the drop file is written back";
  }
}

TEST(EndingsE2E, SysopTerminalHangingUpEndsALocalSession) {
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
  DoorProcess door;
  DoorOptions o = DoorIn(dir);
  o.args = {"/L"};
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitSysopText("Torvik UserList", kStartMs));
  // With no caller on the line, losing this terminal counts as the lost carrier and leaves the
  // same log lines.
  door.CloseSysop();
  EXPECT_EQ(door.Wait(kEndMs), 0);
  ExpectClosedAsLostCarrier(dir);
}

TEST(EndingsE2E, SysopTerminalHangingUpLeavesARemoteCallerOn) {
  TempDir dir;
  DoorProcess door;
  ASSERT_TRUE(StartRemote(door, dir));
  // The terminal is closed only after it has shown the list, so the hang-up meets a session in
  // progress.
  ASSERT_TRUE(door.WaitSysopText("Torvik UserList", kStartMs));
  door.CloseSysop();
  door.SendCaller("2");
  EXPECT_TRUE(door.WaitCallerText("\x1b[16;67H    2", kStartMs)) << "the list no longer answers";
  EXPECT_TRUE(door.Running());
  door.SendCaller("\x1b");
  EXPECT_EQ(door.Wait(kStartMs), 0);
  // A lost carrier also exits with 0, so only the log tells that Escape ended this session.
  EXPECT_EQ(ReadText(dir / "TKLOG.1").find("[SYS] user dropped carrier"), std::string::npos);
}

}  // namespace
