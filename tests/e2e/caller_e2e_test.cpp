// A remote caller on a real line: a socketpair, a pty, telnet; the echo door built from
// the door's own modules and the real binary.
#include <gtest/gtest.h>
#include <signal.h>

#include "door_process.h"
#include "sample_system.h"
#include "startup/session.h"

using namespace testing_support;

namespace {

constexpr int kTimeout = 20000;
const std::string kEchoDoor = std::string(TEST_PROGRAMS_DIR) + "/echo_door";
// What the echo door sends once its session has started.
constexpr char kEchoReady[] = "echo door ready\r\n";

struct Remote {
  explicit Remote(const std::string& extra = "") {
    EXPECT_TRUE(MakeSample(dir.path(), "--users 20 --exitinfo 1 --baud 38400 --comport 1 --opaque "
                                       "--screens " SOURCE_DIR "/screens " + extra));
    original = ReadBytes(dir / "exitinfo.1");
  }
  DoorOptions Options(CallerLine line, const std::string& binary = "") const {
    DoorOptions o;
    o.binary = binary;
    o.cwd = dir.path();
    o.env = {{"EZY", dir.path()}};
    o.caller = line;
    return o;
  }
  SessionRecordImage WrittenBack() const {
    SessionRecordImage r;
    auto bytes = ReadBytes(dir / "exitinfo.1");
    EXPECT_EQ(bytes.size(), 1028u);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 1028), r.bytes.begin());
    return r;
  }
  // Every byte outside the fields the door changes came back as it was.
  void ExpectUntouchedBytes(const SessionRecordImage& r) const {
    auto changed = [](size_t i) {
      return (i >= 274 && i < 276) || (i >= 336 && i < 340) || (i >= 584 && i < 588) ||
             (i >= 929 && i < 933);
    };
    for (size_t i = 0; i < 1028; ++i) {
      if (changed(i)) continue;
      EXPECT_EQ(r.bytes[i], original[i]) << "byte " << i;
    }
  }
  TempDir dir;
  std::vector<unsigned char> original;
};

class CallerLines : public ::testing::TestWithParam<CallerLine> {};

// The same over a socket and over a pty.
TEST_P(CallerLines, CallerIsEchoedAndDroppingCarrierClosesTheSession) {
  Remote remote;
  DoorProcess door;
  ASSERT_TRUE(door.Start(remote.Options(GetParam(), kEchoDoor)));
  // Input that arrives before the port is open is purged; the door's first word to the
  // caller comes after that.
  ASSERT_TRUE(door.WaitCallerText(kEchoReady, kTimeout)) << door.SysopScreen().ScreenText();
  EXPECT_TRUE(door.WaitSysopText("\u25A0 Got Carrier [PORT:1]", kTimeout)) << door.SysopScreen().ScreenText();
  door.SendCaller("hello");
  ASSERT_TRUE(door.WaitCallerText("hello", kTimeout));
  door.CloseCaller();
  EXPECT_EQ(door.Wait(kTimeout), 0);
  std::string log = ReadText(remote.dir / "TKLOG.1");
  EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  SessionRecordImage r = remote.WrittenBack();
  SessionRecordImage before;
  std::copy_n(remote.original.begin(), 1028, before.bytes.begin());
  EXPECT_EQ(r.Get(ExitInfo::CarrierDrops), before.Get(ExitInfo::CarrierDrops) + 1);
  remote.ExpectUntouchedBytes(r);
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerLines, ::testing::Values(CallerLine::Socket, CallerLine::Pty),
                         [](const auto& info) { return info.param == CallerLine::Pty ? "Pty" : "Socket"; });

// The caller on the door's standard input and output (FOSSIL_COM1=fd:0), as from a
// launcher that hands over its own line: two pipes, or a terminal.
class StdioCaller : public ::testing::TestWithParam<CallerLine> {};

TEST_P(StdioCaller, IsEchoedOnStandardOutputAndNeverGetsTheSysopScreen) {
  Remote remote;
  DoorProcess door;
  ASSERT_TRUE(door.Start(remote.Options(GetParam(), kEchoDoor)));
  ASSERT_TRUE(door.WaitCallerText(kEchoReady, kTimeout)) << door.CallerBytes();
  door.SendCaller("hello");
  ASSERT_TRUE(door.WaitCallerText("hello", kTimeout)) << door.CallerBytes();
  door.SendCaller("\x1b");
  EXPECT_EQ(door.Wait(kTimeout), 0);
  // The sysop's lines ("Got Carrier", the status bar) stay off the caller's line.
  EXPECT_EQ(door.CallerBytes().find("Got Carrier"), std::string::npos) << door.CallerBytes();
  const std::string log = ReadText(remote.dir / "TKLOG.1");
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Lines, StdioCaller, ::testing::Values(CallerLine::StdioPipes, CallerLine::StdioPty),
                         [](const auto& info) { return info.param == CallerLine::StdioPty ? "Terminal" : "Pipes"; });

TEST(Caller, CallerGoneBeforeTheStartEndsWithCarrierLost) {
  Remote remote;
  DoorOptions o = remote.Options(CallerLine::Socket);
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  door.CloseCaller();  // the caller hung up while the BBS was starting the door
  EXPECT_EQ(door.Wait(kTimeout), 0);
  EXPECT_TRUE(door.SysopScreen().Contains("\u25A0 Carrier Lost")) << door.SysopScreen().ScreenText();
}

TEST(Caller, NoDriverWithBaudRateEndsWithCarrierLost) {
  Remote remote;
  DoorOptions o = remote.Options(CallerLine::None);
  o.env.push_back({"FOSSIL_COM1", "fd:9"});  // a closed descriptor: no driver answers
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  EXPECT_EQ(door.Wait(kTimeout), 0);
  TermView& s = door.SysopScreen();
  EXPECT_TRUE(s.Contains("Fossil not initalized")) << s.ScreenText();
  EXPECT_TRUE(s.Contains("Carrier Lost")) << s.ScreenText();
  EXPECT_EQ(ReadBytes(remote.dir / "exitinfo.1"), remote.original);
}

TEST(Caller, LocalSwitchNeverTouchesThePort) {
  Remote remote;
  DoorOptions o = remote.Options(CallerLine::Socket);
  o.args = {"/L"};
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitSysopText("Torvik UserList", kTimeout));
  door.SendSysop("\x1b");
  EXPECT_EQ(door.Wait(kTimeout), 0);
  EXPECT_EQ(door.CallerBytes(), "");
  EXPECT_EQ(ReadBytes(remote.dir / "exitinfo.1"), remote.original);
}

TEST(Caller, TelnetDoublesIacAndTakesCrNulAsOneCr) {
  Remote remote;
  DoorOptions o = remote.Options(CallerLine::Socket, kEchoDoor);
  o.telnet = true;
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  // The server's character-mode offer comes first, the door's first word after the purge.
  ASSERT_TRUE(door.WaitCallerText(kEchoReady, kTimeout));
  EXPECT_NE(door.CallerBytes().find("\xFF\xFB\x01"), std::string::npos);
  EXPECT_NE(door.CallerBytes().find("\xFF\xFB\x03"), std::string::npos);
  door.SendCaller(std::string("a\r\0b\xFF\xFF", 6));
  ASSERT_TRUE(door.WaitCallerText(std::string("a\rb\xFF\xFF", 5), kTimeout))
      << door.CallerBytes().size();
  door.SendCaller("\x1b");
  EXPECT_EQ(door.Wait(kTimeout), 0);
}

class CallerKeys : public ::testing::TestWithParam<bool> {};

// The same over a plain socket and over telnet.
TEST_P(CallerKeys, EscapeAloneLeavesTheListAndArrowSequencesMove) {
  Remote remote;
  DoorOptions o = remote.Options(CallerLine::Socket);
  o.telnet = GetParam();
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitCaller([&](const std::string&) {
    return door.CallerScreen().RowText(16).find("    1") != std::string::npos;
  }, kTimeout));
  door.SendCaller("\x1b[B");  // down: the counter shows record 2
  ASSERT_TRUE(door.WaitCaller([&](const std::string&) {
    return door.CallerScreen().RowText(16).find("    2") != std::string::npos;
  }, kTimeout)) << door.CallerScreen().ScreenText();
  // A cut-off sequence is dropped at the next turn of the second: the list then draws its
  // marks and counter again, and the next key works.
  auto counterDraws = [](const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find("\x1b[16;67H"); at != std::string::npos; at = s.find("\x1b[16;67H", at + 1)) ++n;
    return n;
  };
  size_t before = counterDraws(door.CallerBytes());
  door.SendCaller("\x1b[");
  ASSERT_TRUE(door.WaitCaller([&](const std::string& s) { return counterDraws(s) > before; }, kTimeout));
  door.SendCaller("\x1b[A");
  ASSERT_TRUE(door.WaitCaller([&](const std::string&) {
    return door.CallerScreen().RowText(16).find("    1") != std::string::npos;
  }, kTimeout)) << door.CallerScreen().ScreenText();
  door.SendCaller("\x1b");
  ASSERT_TRUE(door.WaitCallerText("ZADIDIVORAZI version 0.20", kTimeout));
  EXPECT_EQ(door.Wait(kTimeout), 0);
  EXPECT_NE(ReadText(remote.dir / "TKLOG.1").find("Closing Session"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerKeys, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Telnet" : "Socket"; });

// The BBS's SIGTERM ends a remote and a local session alike: as a lost carrier, log
// closed; a remote caller's drop file comes back with nothing else changed, a local
// session's is left alone.
class TerminateSignal : public ::testing::TestWithParam<bool> {};

TEST_P(TerminateSignal, ClosesTheSessionAsALostCarrier) {
  const bool local = GetParam();
  Remote remote;
  DoorOptions o = remote.Options(CallerLine::Socket);
  if (local) o.args = {"/L"};
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitSysopText("Torvik UserList", kTimeout)) << door.SysopScreen().ScreenText();
  kill(door.pid(), SIGTERM);
  EXPECT_EQ(door.Wait(kTimeout), 0);
  std::string log = ReadText(remote.dir / "TKLOG.1");
  EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  if (local) {
    EXPECT_EQ(ReadBytes(remote.dir / "exitinfo.1"), remote.original);
  } else {
    remote.ExpectUntouchedBytes(remote.WrittenBack());
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, TerminateSignal, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Local" : "Remote"; });

// The idle and time-limit endings with the clock sped up, in the echo door's key wait and
// in the list's: the caller's last word, the log line, the drop file's minutes.
struct Ending {
  const char* name;
  std::string binary;     // "" for the door itself (the list)
  std::string sample;     // extra mksample arguments
  std::string started;    // what the caller sees once the session runs
  std::string callerText;
  std::string logText;
  bool timeUsedUp;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, WarnLogAndHangUp) {
  const Ending& e = GetParam();
  Remote remote(e.sample);
  DoorOptions o = remote.Options(CallerLine::Socket, e.binary);
  o.faketime = "+0 x60";
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitCallerText(e.started, kTimeout))
      << "running " << door.Running() << ", caller got " << door.CallerBytes().size() << " bytes:\n"
      << door.CallerScreen().ScreenText() << "\nsysop:\n" << door.SysopScreen().ScreenText();
  EXPECT_TRUE(door.WaitCallerText(e.callerText, 60000));
  EXPECT_EQ(door.Wait(kTimeout), 0);
  EXPECT_NE(ReadText(remote.dir / "TKLOG.1").find(e.logText), std::string::npos);
  if (e.timeUsedUp) {
    EXPECT_EQ(remote.WrittenBack().Get(ExitInfo::TimeLeft), 0);
  }
}

const char kIdleText[] = "iNACTIVITY TiME OUT - NEXT TiME MOVE!";
const char kTimeText[] = "Time out - call back tomorrow!";

INSTANTIATE_TEST_SUITE_P(
    Waits, Endings,
    ::testing::Values(Ending{"EchoDoorIdle", kEchoDoor, "", kEchoReady, kIdleText, "[SYS] user didn't move", false},
                      Ending{"EchoDoorTimeUp", kEchoDoor, "--timeleft 2", kEchoReady, kTimeText, "[SYS] time out", true},
                      Ending{"ListIdle", "", "", "Torvik UserList", kIdleText, "[SYS] user didn't move", false},
                      Ending{"ListTimeUp", "", "--timeleft 2", "Torvik UserList", kTimeText, "[SYS] time out", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
