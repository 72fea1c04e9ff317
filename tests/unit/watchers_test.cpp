// The watchers and the port's start-up: the three endings of a session, the clock's
// accounting, OpenPort's outcomes and WaitOutputDrained.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door_line_fixture.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "sample_system.h"
#include "services/session_log.h"

namespace {

using door_test::CallerLine;
using door_test::DoorLineTest;
using testing_support::EndsProgram;
using testing_support::PathExists;
using testing_support::ReadBytes;
using testing_support::ReadText;
using testing_support::TempDir;

// Every test runs with its own home directory, an open session log and a clock frozen at 12:30:15
// that the stamps already match. Nothing is counted until a test moves the clock with ClockTo, so
// each tick is the test's own doing. The watchers work on globals such as SessionRecord,
// IdleSecondsLeft and the two stamps, which is why tests set them directly.
class WatchersTest : public DoorLineTest {
 protected:
  void SetUp() override {
    DoorLineTest::SetUp();
    // The clock stands still here, so the idle monitor would never end; it has tests of its own.
    IdleWarningShown = true;
    // Set before the log opens, so that the log lands in this test's directory, where Log() looks
    // for it.
    HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
    OpenSessionLog();
    ClockAt(12, 30, 15);
  }

  void TearDown() override {
    // Closed before anything else goes, as FreshRow deletes the log file right after this and
    // opens a new one.
    CloseSessionLog();
    DoorLineTest::TearDown();
  }

  TempDir dir;

 public:
  // Freezes the clock and lets the stamps agree with it, as after a first tick.
  void ClockAt(uint16_t hour, uint16_t minute, uint16_t second) {
    // The date is fixed; only the time of day matters to these tests.
    plat::SetTestClock(plat::DateTime{2024, 5, 6, hour, minute, second});
    SecondStamp = static_cast<uint8_t>(second);
    MinuteStamp = static_cast<uint8_t>(minute);
  }
  // Moves the clock but leaves the stamps behind, so the next tick sees a new second, and a new
  // minute if that differs too. The table rows' lambdas are not members, hence the public access.
  void ClockTo(uint16_t hour, uint16_t minute, uint16_t second) {
    plat::SetTestClock(plat::DateTime{2024, 5, 6, hour, minute, second});
  }

 protected:
  std::string Log() { return ReadText(dir / "TKLOG.1"); }
  bool DropFileWritten() { return PathExists(dir / "exitinfo.1"); }
  SessionRecordImage DropFile() {
    SessionRecordImage image;
    std::vector<unsigned char> bytes = ReadBytes(dir / "exitinfo.1");
    EXPECT_EQ(bytes.size(), SessionRecordImage::kSize);
    // Bounded by both sizes: a file of the wrong length fails the check above without reading or
    // writing past either buffer.
    for (size_t i = 0; i < bytes.size() && i < image.bytes.size(); ++i) image.bytes[i] = bytes[i];
    return image;
  }
  int32_t TimeOn() { return SessionRecord.Get(ExitInfo::TimeOn); }

  // A table row starts from a fresh session: no log, no drop file, no line.
  void FreshRow() {
    // The framework has already run SetUp once, so tearing down first keeps the calls paired; its
    // own TearDown then matches the last SetUp here. The directory object lives on through all
    // rows, so the old files must be removed by hand.
    TearDown();
    std::filesystem::remove(dir / "exitinfo.1");
    std::filesystem::remove(dir / "TKLOG.1");
    SetUp();
  }
};

// One way for a session to end: arrange brings about the cause, and a single WatchStep must then
// end the program.
struct EndingRow {
  const char* name;
  bool remote;
  std::function<void(WatchersTest&, CallerLine&)> arrange;
  // Among remote rows, an empty text also marks the one where the caller hung up, and the checks
  // on the drop file and the line depend on that.
  std::string callerText;  // "" when nothing is sent
  std::string logText;
  int timeLeftBack = -1;   // the drop file's minutes left; -1: not looked at
};

TEST_F(WatchersTest, TheThreeEndings) {
  const std::vector<EndingRow> rows = {
      {"idle, remote", true,
       [](WatchersTest& t, CallerLine&) {
         // Moving on one second takes the countdown from 0 to -1, and only a value below 0 is
         // over.
         SetIdleCountdown(0);
         t.ClockTo(12, 30, 16);
       },
       "iNACTIVITY TiME OUT - NEXT TiME MOVE!", "[SYS] user didn't move"},
      {"time up, remote", true,
       [](WatchersTest&, CallerLine&) {
         // Minutes used equal to minutes granted is already the end; 9 of 10 would still go on.
         SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{10});
         SessionRecord.Set(ExitInfo::TimeOn, int32_t{10});
       },
       "Time out - call back tomorrow!", "[SYS] time out", 0},
      {"the sysop cut the time below the minutes used, remote", true,
       [](WatchersTest&, CallerLine&) {
         // With 12 minutes used of 10, the difference is -2, which a uint16_t would hold as 65534;
         // the drop file must say 0.
         SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{10});
         SessionRecord.Set(ExitInfo::TimeOn, int32_t{12});
       },
       "Time out - call back tomorrow!", "[SYS] time out", 0},
      {"carrier lost", true, [](WatchersTest&, CallerLine& line) { line.Hangup(); }, "",
       "[SYS] user dropped carrier"},
      {"idle, local", false,
       [](WatchersTest& t, CallerLine&) {
         SetIdleCountdown(0);
         t.ClockTo(12, 30, 16);
       },
       "", "[SYS] user didn't move"},
      {"time up, local", false,
       [](WatchersTest&, CallerLine&) {
         SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{10});
         SessionRecord.Set(ExitInfo::TimeOn, int32_t{12});
       },
       "", "[SYS] time out"},
  };
  for (const EndingRow& row : rows) {
    SCOPED_TRACE(row.name);
    FreshRow();
    // A start value other than 0 shows that the count is carried over: 4 after a lost carrier,
    // still 3 after any other remote ending.
    SessionRecord.Set(ExitInfo::CarrierDrops, int32_t{3});
    if (row.remote) {
      StartRemote();
    } else {
      LocalMode = true;
      OpenPort();
    }
    // The farewell is later compared whole, so nothing from start-up may still be waiting on the
    // line.
    line.Drain();
    row.arrange(*this, line);
    ASSERT_TRUE(EndsProgram([] { WatchStep(); })) << "the session went on";
    EXPECT_EQ(plat::ExitCode, 0);

    std::string log = Log();
    size_t reason = log.find(row.logText);
    EXPECT_NE(reason, std::string::npos) << log;
    // Searching from the reason onward proves the order. If the reason is missing, the search
    // starts at 0, so this check still gives its own answer.
    EXPECT_NE(log.find("Closing Session", reason == std::string::npos ? 0 : reason), std::string::npos)
        << "the log line comes before the close";

    if (!row.remote) {
      EXPECT_FALSE(DropFileWritten()) << "a local session writes no drop file";
    } else {
      SessionRecordImage back = DropFile();
      // True when the carrier was lost, not when it is present.
      bool carrier = row.callerText.empty();
      EXPECT_EQ(back.Get(ExitInfo::CarrierDrops), carrier ? 4 : 3);
      if (!carrier) {
        std::string heard = line.ReadToEnd();
        EXPECT_EQ(heard, row.callerText);
        EXPECT_TRUE(line.closedByDoor()) << "the door hangs up";
      }
      if (row.timeLeftBack >= 0) {
        EXPECT_EQ(back.Get(ExitInfo::TimeLeft), row.timeLeftBack) << "all granted minutes used";
      }
    }
  }
}

TEST_F(WatchersTest, TimeLimitCountsMinutesTheDoorRuns) {
  StartRemote();
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{10});
  SessionRecord.Set(ExitInfo::TimeOn, int32_t{9});
  EXPECT_FALSE(WatchStep()) << "one minute left: the session goes on";
  ClockTo(12, 31, 0);  // the minute turns: TimeOn reaches 10
  // One step has to do both: count the new minute, then find 10 of 10 used.
  ASSERT_TRUE(EndsProgram([] { WatchStep(); }));
  EXPECT_EQ(DropFile().Get(ExitInfo::TimeOn), 10);
  EXPECT_EQ(DropFile().Get(ExitInfo::TimeLeft), 0);
  EXPECT_NE(Log().find("[SYS] time out"), std::string::npos);
}

TEST_F(WatchersTest, IdleCountdownRunsOutBelowZeroAndInputRearmsIt) {
  StartRemote();
  // Each new second takes one off: 2 becomes 1 at 12:30:16 and 0 at 12:30:17, and the session
  // still goes on at 0.
  SetIdleCountdown(2);
  ClockTo(12, 30, 16);
  EXPECT_FALSE(WatchStep());
  EXPECT_EQ(IdleSecondsLeft, 1);
  ClockTo(12, 30, 17);
  EXPECT_FALSE(WatchStep()) << "a countdown of 0 is not yet over";
  EXPECT_EQ(IdleSecondsLeft, 0);

  line.Send("x");
  // The clock has not moved since the last step, so no tick takes a second off and the count is
  // exactly 300. True means that input is waiting.
  EXPECT_TRUE(WatchStep());
  EXPECT_EQ(IdleSecondsLeft, 300) << "the caller's byte re-arms five minutes";
  // Takes the caller's byte away; left waiting, it would re-arm the countdown in the next step and
  // hide whether the local key does.
  ReadNavKey();

  SetIdleCountdown(0);
  plat::KbdPush(0x1E61);
  EXPECT_TRUE(WatchStep());
  EXPECT_EQ(IdleSecondsLeft, 300) << "a local key re-arms too";
  // The last step below must find no input, or it would re-arm the countdown instead of ending the
  // session.
  ReadNavKey();

  SetIdleCountdown(0);
  ClockTo(12, 30, 18);
  ASSERT_TRUE(EndsProgram([] { WatchStep(); }));
  EXPECT_NE(Log().find("[SYS] user didn't move"), std::string::npos);
}

TEST_F(WatchersTest, LocalSessionNeverSeesTheCarrier) {
  // The driver answers, but nobody is on the line and the BBS started a local user.
  line.Open();
  line.Hangup();
  // A rate of 0 lets OpenPort go on as a local session; with 2400 and no carrier it would end the
  // program.
  SessionRecord.Set(ExitInfo::BaudRate, uint16_t{0});
  OpenPort();
  ASSERT_TRUE(LocalSession);
  EXPECT_FALSE(WatchStep());
  EXPECT_EQ(Log().find("dropped carrier"), std::string::npos);
}

TEST_F(WatchersTest, ClockTickCountsAGapOnce) {
  SessionRecord.Set(ExitInfo::SecondsRemaining, int32_t{3000});
  SessionRecord.Set(ExitInfo::TimeOn, int32_t{0});
  SetIdleCountdown(100);

  EXPECT_FALSE(ClockTick());
  EXPECT_EQ(IdleSecondsLeft, 100) << "same second: no work";

  // However long the gap, one tick charges one idle second and one minute: 100 becomes 99, TimeOn
  // becomes 1, and 3000 - 60 leaves 2940 seconds.
  ClockTo(12, 35, 45);  // five and a half minutes without a tick
  EXPECT_FALSE(ClockTick());
  EXPECT_EQ(IdleSecondsLeft, 99);
  EXPECT_EQ(TimeOn(), 1);
  EXPECT_EQ(SessionRecord.Get(ExitInfo::SecondsRemaining), 2940);

  // The tick before brought the stamps up to date, so a second one at the same time finds nothing
  // to do.
  EXPECT_FALSE(ClockTick());
  EXPECT_EQ(IdleSecondsLeft, 99);
  EXPECT_EQ(TimeOn(), 1);

  ClockTo(12, 35, 46);
  EXPECT_FALSE(ClockTick());
  EXPECT_EQ(IdleSecondsLeft, 98);
  EXPECT_EQ(TimeOn(), 1) << "a new second in the same minute charges nothing";

  SetIdleCountdown(0);
  ClockTo(12, 35, 47);
  EXPECT_TRUE(ClockTick()) << "the countdown dropped below 0";
}

TEST_F(WatchersTest, FirstTickChargesTheStartingMinute) {
  struct Row {
    const char* name;
    uint16_t minute, second;
    int16_t idleAfter;
    int32_t timeOnAfter;
  };
  const std::vector<Row> rows = {
      {"mid-minute", 30, 15, 299, 1},
      {"at second 0", 30, 0, 300, 0},
      {"at minute 0, second 7", 0, 7, 299, 0},
  };
  for (const Row& row : rows) {
    // Stamps of 0 are compared like any others. At 12:30:15 both differ, so a second and a minute
    // are charged. At 12:30:00 the second matches and the minute is not even looked at. At
    // 12:00:07 only the second differs.
    SecondStamp = 0;
    MinuteStamp = 0;
    SetIdleCountdown(300);
    SessionRecord.Set(ExitInfo::TimeOn, int32_t{0});
    ClockTo(12, row.minute, row.second);
    ClockTick();
    EXPECT_EQ(IdleSecondsLeft, row.idleAfter) << row.name;
    EXPECT_EQ(TimeOn(), row.timeOnAfter) << row.name;
  }
}

// None opens no line at all, while HungUp opens one and then drops the caller, so the driver
// answers without a carrier.
enum class Backend { None, Carrier, HungUp };

// What OpenPort is given and what it must leave behind. The expected lines are screen rows from
// row 1 down, and comPortAfter tells the outcomes apart: /L and a missing carrier set the port to
// 0, a missing driver leaves it as it was.
struct OpenPortRow {
  const char* name;
  Backend backend;
  int backendCom;  // COM n the backend stands behind
  uint8_t comPort;
  uint16_t baud;
  bool localSwitch;
  std::vector<std::string> lines;
  bool ends;
  bool localAfter;
  uint8_t comPortAfter;
};

TEST_F(WatchersTest, OpenPortOutcomes) {
  const std::vector<OpenPortRow> rows = {
      {"/L with a port", Backend::Carrier, 1, 1, 2400, true, {}, false, true, 0},
      {"carrier on COM2", Backend::Carrier, 2, 2, 2400, false, {"\xFE Got Carrier [PORT:2]"}, false,
       false, 2},
      {"no carrier, local user", Backend::HungUp, 1, 1, 0, false,
       {"\xFE No Carrier", "\xFE local mode..."}, false, true, 0},
      {"no carrier, caller gone", Backend::HungUp, 1, 1, 2400, false,
       {"\xFE No Carrier", "\xFE local mode...", "\xFE Carrier Lost"}, true, true, 0},
      {"no driver, local user", Backend::None, 1, 1, 0, false, {"\xFE Fossil not initalized"}, false,
       true, 1},
      {"no driver, caller online", Backend::None, 1, 1, 2400, false,
       {"\xFE Fossil not initalized", "\xFE Carrier Lost"}, true, true, 1},
      {"port 0 in the drop file", Backend::Carrier, 1, 0, 0, false, {"\xFE Fossil not initalized"},
       false, true, 0},
  };
  for (const OpenPortRow& row : rows) {
    SCOPED_TRACE(row.name);
    FreshRow();
    if (row.backend != Backend::None) line.Open(row.backendCom);
    if (row.backend == Backend::Carrier) line.Send("typed ahead");
    if (row.backend == Backend::HungUp) line.Hangup();
    SessionRecord.Set(ExitInfo::ComPort, row.comPort);
    SessionRecord.Set(ExitInfo::BaudRate, row.baud);
    LocalMode = row.localSwitch;
    // Pushed before the port opens, so that the flush of local keys has something to remove.
    plat::KbdPush(0x1E61);

    bool ended = EndsProgram([] { OpenPort(); });
    EXPECT_EQ(ended, row.ends);
    EXPECT_EQ(LocalSession, row.localAfter);
    EXPECT_EQ(SessionRecord.Get(ExitInfo::ComPort), row.comPortAfter);
    for (size_t i = 0; i < row.lines.size(); ++i) {
      EXPECT_EQ(RowText(static_cast<int>(i) + 1), row.lines[i]) << "line " << i + 1;
    }
    // For /L the list is empty, so this checks that row 1 itself is blank.
    EXPECT_EQ(RowText(static_cast<int>(row.lines.size()) + 1), "") << "no further line";
    if (row.localSwitch) {
      EXPECT_FALSE(FossilActive) << "/L never calls the driver";
    }
    if (!ended) {
      EXPECT_FALSE(plat::KbdCheck(true).has_value()) << "local keys flushed";
      if (!LocalSession) {
        EXPECT_TRUE(FossilInputEmpty()) << "caller's typed-ahead bytes purged";
      }
    }
  }
}

// Fills the caller's line with bytes the caller has not read yet.
void SendUnread(size_t count) {
  std::string block(count, 'w');
  size_t sent = 0;
  // A write may take only part of the block, so each try offers the rest; the limit on tries keeps
  // a stuck line from looping forever.
  for (int tries = 0; sent < block.size() && tries < 1000; ++tries) {
    uint16_t took = 0;
    FossilWriteBlock(reinterpret_cast<const uint8_t*>(block.data()) + sent,
                     static_cast<uint16_t>(block.size() - sent), took);
    sent += took;
  }
  ASSERT_EQ(sent, count);
}

// The drain wait ends within a few milliseconds of the caller taking the last byte, or of
// the caller going, long before the next second; every look in it sleeps.
TEST_F(WatchersTest, WaitOutputDrainedEndsWhenSentOrWhenTheCallerIsGone) {
  // Lifts the clock frozen in SetUp, so that time passes on the virtual clock as the wait sleeps.
  plat::SetTestClock(std::nullopt);
  StartRemote();
  SetIdleCountdown(20);  // the outer bound: a run-out countdown would also end the wait
  testing_support::VirtualTime& clock = virtualTime.time;
  WaitOutputDrained();
  EXPECT_TRUE(FossilOutputEmpty());
  EXPECT_EQ(clock.sleeps(), 0) << "nothing sent: returns at once";

  SendUnread(4000);
  EXPECT_FALSE(FossilOutputEmpty());
  std::string heard;
  const int64_t readAt = clock.MonotonicMs() + 50;
  // The caller reads only once the virtual clock gets there, 50 ms into the wait, so the wait has
  // to sleep and look again.
  clock.At(readAt, [&] { heard = line.ReadBytes(4000); });
  WaitOutputDrained();
  EXPECT_EQ(heard.size(), 4000u);
  EXPECT_TRUE(FossilOutputEmpty());
  EXPECT_LE(clock.MonotonicMs() - readAt, 5) << "ended as the queue emptied";
  EXPECT_EQ(IdleSecondsLeft, 20);

  SendUnread(4000);
  const int64_t leaveAt = clock.MonotonicMs() + 50;
  // Nobody reads the 4000 bytes this time, so only the lost carrier can end the wait.
  clock.At(leaveAt, [&] { line.Hangup(); });
  WaitOutputDrained();
  EXPECT_FALSE(CarrierDetected());
  EXPECT_LE(clock.MonotonicMs() - leaveAt, 5) << "ended as the caller went";
  EXPECT_EQ(IdleSecondsLeft, 20);
  EXPECT_GT(clock.shortestSleepMs(), 0) << "a look that does not sleep spins";
}

// Wakes that come a little early or late never cost a second: over ten minutes of idle
// waits the countdown loses exactly one second per second of the wall clock.
TEST_F(WatchersTest, NoSecondIsLostAcrossManyWakes) {
  plat::SetTestClock(std::nullopt);
  StartRemote();
  testing_support::VirtualTime& clock = virtualTime.time;
  clock.Jitter({-1, 0, 3, -1, 12, 1, -1, 0, 40, -1, 2});
  // Far more than the 600 seconds of the run, so the countdown cannot run out, and still within an
  // int16_t.
  SetIdleCountdown(30000);
  const int64_t startSecond = clock.WallClockMs() / 1000;
  int wakes = 0;
  while (clock.WallClockMs() / 1000 - startSecond < 600) {
    GiveSlice();
    ClockTick();
    ++wakes;
  }
  const int64_t seconds = clock.WallClockMs() / 1000 - startSecond;
  // A second skipped or counted twice would break this equality; a run of exactly 600 seconds
  // leaves 29400.
  EXPECT_EQ(30000 - IdleSecondsLeft, seconds) << "after " << wakes << " wakes";
  // A wake just before the second turns counts nothing and needs another wait, so early wakes push
  // the total above one per second.
  EXPECT_GT(wakes, 600) << "the early wakes were part of the run";
  EXPECT_EQ(SessionRecord.Get(ExitInfo::TimeOn), 10) << "ten minutes counted";
}

}  // namespace
