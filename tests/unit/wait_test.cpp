// Waiting: the caller's line wakes a wait, an idle wait ends when the clock's second turns.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>

#include <thread>

#include "fossil_line_fixture.h"
#include "platform/line/fossil_wait.h"
#include "test_time.h"

using namespace fossil_test;

namespace {

int64_t WallSecond() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

TEST_F(DriverTest, ByteFromAnotherThreadEndsTheWait) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  std::thread caller([&line] { line.Send("k"); });
  bool got = false;
  for (const int64_t end = testing_support::RealMs() + 10000; !got && testing_support::RealMs() < end;) {
    plat::WaitForInput(60000);
    got = plat::Fossil03Status(0) & plat::kStatusDataReady;
  }
  caller.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(plat::Fossil02Receive(0), 'k');
}

TEST_F(DriverTest, IdleWaitEndsWhenTheSecondTurns) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  alarm(10);  // a wait that never ends kills the test instead
  const int64_t before = WallSecond();
  plat::WaitForInput(60000);
  EXPECT_GT(WallSecond(), before);
  alarm(0);
  EXPECT_TRUE(plat::Fossil03Status(0) & plat::kStatusCarrier);
}

// On a clock the test reads: an idle wait sleeps exactly to the wall clock's next second,
// a shorter limit bounds it, no limit left means no sleep, and queued output makes it
// look again within a few milliseconds.
TEST_F(DriverTest, IdleWaitSleepsToTheNextSecondOrTheLimit) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  testing_support::OnVirtualTime virtualTime;
  testing_support::VirtualTime& clock = virtualTime.time;
  clock.Sleep(250);
  plat::WaitForInput(60000);
  EXPECT_EQ(clock.WallClockMs() % 1000, 0);
  EXPECT_EQ(clock.MonotonicMs(), 1000);
  plat::WaitForInput(300);
  EXPECT_EQ(clock.MonotonicMs(), 1300);
  plat::WaitForInput(0);
  EXPECT_EQ(clock.MonotonicMs(), 1300) << "no limit left: no sleep";

  const std::vector<uint8_t> block(2000, 'x');
  ASSERT_EQ(plat::Fossil19WriteBlock(0, block.data(), 2000), 2000);  // the caller reads none
  plat::WaitForInput(60000);
  EXPECT_GT(clock.MonotonicMs(), 1300);
  EXPECT_LE(clock.MonotonicMs(), 1305) << "output queued: looks again within a few ms";
}

TEST_F(DriverTest, WaitWatchesTheLineItself) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  ASSERT_EQ(plat::FossilPollFd(), line.door);
  line.Hangup();
  alarm(10);
  plat::WaitForInput(60000);
  alarm(0);
  // The wait saw the hang-up on the line, with no status call in between.
  EXPECT_EQ(plat::FossilPollFd(), -1);
}

// The BBS's SIGTERM that comes while a wait gets ready (here: as the wait reads the clock
// to bound its sleep) ends that wait at once, not when its poll would have timed out.
TEST_F(DriverTest, EndRequestWhileTheWaitGetsReadyEndsTheWait) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  // The door's signal handlers and the flag they set are for the whole process: a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    plat::InstallSignalHandlers();
    if (Attach(0, Setting(line.door)).ax != plat::kFossilSignature) _exit(2);
    struct SignalOnClockRead : testing_support::VirtualTime {
      int64_t WallClockMs() override {
        if (!sent) kill(getpid(), SIGTERM);
        sent = true;
        return VirtualTime::WallClockMs();
      }
      bool sent = false;
    } clock;
    plat::UseTestTime(&clock);
    plat::WaitForInput(60000);
    plat::UseTestTime(nullptr);
    if (!clock.sent || !plat::HangupSignalled()) _exit(3);
    _exit(clock.MonotonicMs() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the wait slept on; 2: no line; 3: no signal taken";
}

// Input the driver already holds does not end a wait, so a writer waiting for room never
// spins on type-ahead; the input is still there afterwards.
TEST_F(DriverTest, HeldInputDoesNotEndAWait) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  line.Send("ab");
  ASSERT_TRUE(StatusUntil(0, plat::kStatusDataReady, plat::kStatusDataReady) & plat::kStatusDataReady);
  ASSERT_EQ(plat::Fossil02Receive(0), 'a');
  int pending = -1;
  ASSERT_EQ(ioctl(line.door, FIONREAD, &pending), 0);
  ASSERT_EQ(pending, 0) << "'b' is in the driver, not in the kernel";
  ASSERT_TRUE(plat::Fossil03Status(0) & plat::kStatusDataReady);
  alarm(10);
  const int64_t before = WallSecond();
  plat::WaitForInput(60000);
  alarm(0);
  EXPECT_GT(WallSecond(), before) << "the wait ran until the second turned";
  EXPECT_EQ(plat::Fossil02Receive(0), 'b');
}

// A socketpair line whose kernel queue is small.
void OpenASmallLine(Line& line) {
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  int small = 4096;
  setsockopt(line.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

// Blocks sent to port 0 until one did not fit: the kernel's queue and the transmit buffer
// are full. The bytes taken.
size_t SendUntilABlockDoesNotFit(const std::vector<uint8_t>& block) {
  size_t sent = 0;
  for (int i = 0; i < 10000; ++i) {
    const uint16_t n = plat::Fossil19WriteBlock(0, block.data(), static_cast<uint16_t>(block.size()));
    sent += n;
    if (n < block.size()) break;
  }
  return sent;
}

TEST_F(DriverTest, ASenderWhoseBlockDidNotFitWaitsForRoom) {
  Line line;
  ASSERT_NO_FATAL_FAILURE(OpenASmallLine(line));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  const std::vector<uint8_t> block(4000, 'x');
  const size_t sent = SendUntilABlockDoesNotFit(block);
  ASSERT_TRUE(plat::FossilPollEvents() & POLLOUT);
  std::thread caller([&line, sent] { line.ReadBytes(sent); });
  for (const int64_t end = testing_support::RealMs() + 10000;
       (plat::FossilPollEvents() & POLLOUT) && testing_support::RealMs() < end;)
    plat::WaitForInput(60000);
  caller.join();
  EXPECT_FALSE(plat::FossilPollEvents() & POLLOUT) << "room to write ended the sender's wait";
}

// The caller has read what the kernel held, so the wait's own flush makes room in the full
// transmit buffer: the sender goes on at once instead of sleeping out a look-again interval
// (a large screen to a pty stalled 4 ms at a time this way).
TEST_F(DriverTest, RoomMadeByTheWaitsFlushEndsTheWaitAtOnce) {
  Line line;
  ASSERT_NO_FATAL_FAILURE(OpenASmallLine(line));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  const std::vector<uint8_t> block(4000, 'x');
  SendUntilABlockDoesNotFit(block);
  ASSERT_EQ(plat::Fossil19WriteBlock(0, block.data(), 1), 0) << "the transmit buffer is full";
  char scratch[65536];
  while (recv(line.caller, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
  testing_support::OnVirtualTime virtualTime;
  plat::WaitForInput(60000);
  EXPECT_EQ(virtualTime.time.MonotonicMs(), 0) << "the wait slept although the sender had room";
  EXPECT_GT(plat::Fossil19WriteBlock(0, block.data(), static_cast<uint16_t>(block.size())), 0);
  plat::Fossil05Deinit(0);
}

// On a clock the test reads: a loop of waits that does not read the caller's bytes passes
// once a second while he types ahead, whether the kernel holds them or the driver holds some
// and the kernel the rest; the bytes are all there afterwards, in order.
TEST_F(DriverTest, WaitsThatDoNotReadTheCallerSleepThroughHisTypeAhead) {
  struct Row {
    const char* name;
    void (*wait)(int);
    bool someHeld;  // the driver has taken the first bytes
  };
  const Row rows[] = {
      {"the sysop's key wait, bytes in the kernel", plat::WaitForLocalInput, false},
      {"the sysop's key wait, bytes in both", plat::WaitForLocalInput, true},
      {"a writer's wait, bytes in both", plat::WaitForInput, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Line line;
    ASSERT_TRUE(line.Open(LineKind::SocketPair));
    ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
    line.Send("ab");
    if (row.someHeld) {
      ASSERT_EQ(plat::Fossil0CPeek(0), 'a');
    }
    line.Send("cd");
    testing_support::OnVirtualTime virtualTime;
    testing_support::VirtualTime& clock = virtualTime.time;
    int passes = 0;
    while (clock.MonotonicMs() < 3000 && passes < 100) {
      row.wait(60000);
      ++passes;
    }
    EXPECT_EQ(passes, 3) << "one pass per second, not one per look at the line";
    EXPECT_EQ(clock.sleeps(), 3);
    std::string got;
    for (int i = 0; i < 4; ++i) got += static_cast<char>(plat::Fossil02Receive(0));
    EXPECT_EQ(got, "abcd");
    plat::Fossil05Deinit(0);
  }
}

}  // namespace
