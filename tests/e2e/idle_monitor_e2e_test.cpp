// The idle monitor in the real door, the clock sped up: the caller sees it with 30 seconds
// left and the seconds counting down; a key brings both screens back as they were and is
// not acted on; without a key the session ends with the inactivity time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

constexpr int kWaitMs = 60000;
constexpr int kRestoreMs = 10000;  // well inside the next five idle minutes
constexpr char kListUp[] = "\x1b[16;67H    1";  // the record counter of the first page

struct Snapshot {
  std::vector<TermCell> cells;
  int rows = 0;
};

Snapshot Take(const TermView& v, int rows) {
  Snapshot s;
  s.rows = rows;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= v.cols(); ++c) s.cells.push_back(v.Cell(c, r));
  return s;
}

// The cells that differ, as "col,row" items; empty when the screens agree.
std::string Differences(const Snapshot& a, const TermView& v) {
  std::string out;
  size_t i = 0;
  for (int r = 1; r <= a.rows; ++r) {
    for (int c = 1; c <= v.cols(); ++c, ++i) {
      TermCell x = a.cells[i], y = v.Cell(c, r);
      if (x.ch != y.ch || x.fg != y.fg || x.bg != y.bg || x.blink != y.blink)
        out += std::to_string(c) + "," + std::to_string(r) + " ";
    }
  }
  return out;
}

// The two digits at column 71 of row 22 in black on light grey, or -1.
int Counter(const TermView& v) {
  TermCell a = v.Cell(71, 22), b = v.Cell(72, 22);
  if (a.ch < '0' || a.ch > '9' || b.ch < '0' || b.ch > '9') return -1;
  if (a.fg != 0 || a.bg != 7) return -1;
  return static_cast<int>((a.ch - '0') * 10 + (b.ch - '0'));
}

class MonitorSession {
 public:
  bool Start(const std::string& faketime) {
    if (!MakeSample(dir.path(), "--users 20 --exitinfo 1 --baud 38400 --comport 1 --screens " SOURCE_DIR "/screens"))
      return false;
    DoorOptions o;
    o.cwd = dir.path();
    o.env = {{"EZY", dir.path()}};
    o.caller = CallerLine::Socket;
    o.faketime = faketime;
    return door.Start(o) && door.WaitCallerText(kListUp, kWaitMs);
  }
  // Waits until the caller's counter shows a value at or below `at`; returns it (-1: none).
  int WaitCounter(int at) {
    int seen = -1;
    door.WaitCaller(
        [&](const std::string&) {
          seen = Counter(door.CallerScreen());
          return seen >= 0 && seen <= at;
        },
        kWaitMs);
    return seen;
  }
  TempDir dir;
  DoorProcess door;
};

TEST(IdleMonitorE2E, AKeyBringsBothScreensBackAndIsNotActedOn) {
  MonitorSession s;
  ASSERT_TRUE(s.Start("+0 x10"));
  ASSERT_TRUE(s.door.WaitSysopText("Torvik UserList", kWaitMs));
  Snapshot caller = Take(s.door.CallerScreen(), 22);
  Snapshot sysop = Take(s.door.SysopScreen(), 23);

  int first = s.WaitCounter(30);
  ASSERT_GE(first, 27) << "the monitor comes up with 30 seconds left";
  EXPECT_TRUE(s.door.CallerScreen().Contains(Utf8(Cp437ToUnicode(0xDB)))) << "the trace is drawn";
  EXPECT_TRUE(s.door.CallerScreen().Contains("heartbeat monitor")) << "on the sample system's backdrop";
  int later = s.WaitCounter(first - 1);
  ASSERT_GE(later, 0);
  EXPECT_LT(later, first) << "the seconds count down";
  EXPECT_TRUE(s.door.WaitSysop([](const TermView& v) { return Counter(v) >= 0; }, kWaitMs))
      << "the sysop sees the monitor too";
  // Hot keys work while it runs: F2 turns the bar's page, the monitor goes on.
  s.door.SendSysop("\x1bOQ");
  EXPECT_TRUE(s.door.WaitSysopText("Real [", kRestoreMs)) << s.door.SysopScreen().ScreenText();
  EXPECT_GE(Counter(s.door.CallerScreen()), 0);
  s.door.SendSysop("\x1bOP");
  EXPECT_TRUE(s.door.WaitSysopText("TimeLeft [", kRestoreMs));

  s.door.SendCaller("2");  // would move the list's bar down
  EXPECT_TRUE(s.door.WaitCaller([&](const std::string&) { return Differences(caller, s.door.CallerScreen()).empty(); },
                                kRestoreMs))
      << Differences(caller, s.door.CallerScreen()) << "\n" << s.door.CallerScreen().ScreenText();
  EXPECT_TRUE(s.door.WaitSysop([&](const TermView& v) { return Differences(sysop, v).empty(); }, kRestoreMs))
      << Differences(sysop, s.door.SysopScreen()) << "\n" << s.door.SysopScreen().ScreenText();
  EXPECT_TRUE(s.door.Running());
}

TEST(IdleMonitorE2E, WithoutAKeyTheSessionEndsWithTheInactivityTimeOut) {
  MonitorSession s;
  ASSERT_TRUE(s.Start("+0 x20"));
  ASSERT_GE(s.WaitCounter(30), 0);
  EXPECT_GE(s.WaitCounter(5), 0) << "the count goes on to the last seconds";
  EXPECT_TRUE(s.door.WaitCallerText("iNACTIVITY TiME OUT - NEXT TiME MOVE!", kWaitMs));
  EXPECT_EQ(s.door.Wait(kWaitMs), 0);
  std::string log = ReadText(s.dir / "TKLOG.1");
  EXPECT_NE(log.find("[SYS] user didn't move"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
}

}  // namespace
