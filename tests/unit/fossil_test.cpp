// The FOSSIL driver over real lines: socketpair, loopback TCP, pty.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstring>
#include <vector>

#include "fossil_line_fixture.h"

using namespace fossil_test;
using plat::kStatusCarrier;
using plat::kStatusDataReady;
using plat::kStatusTransmitEmpty;

namespace {

// Works the driver through its numbered functions at one end of a line while the test plays the
// caller at the other. A test opens a Line, puts its door descriptor behind a port with Attach,
// then moves bytes and watches the carrier, data-ready and transmit-empty bits. Ports count from
// zero, so port 0 reads FOSSIL_COM1. Delivery through the kernel can lag, so StatusUntil waits
// where a bit depends on the other end. Rules common to the lines run once per LineKind; socket
// and pty behaviour have tests of their own.
constexpr uint16_t kAllBits = kStatusCarrier | kStatusDataReady | kStatusTransmitEmpty;

// Waits until the kernel holds at least n unread bytes on fd (a pty delivers later).
bool KernelHolds(int fd, int n) {
  // Bounded by the real clock to five seconds, after which the last count decides. poll only paces
  // the loop in steps of 10 ms, and returns at once when some bytes, but fewer than n, are already
  // there.
  const int64_t deadline = testing_support::RealMs() + 5000;
  int pending = 0;
  while ((ioctl(fd, FIONREAD, &pending) != 0 || pending < n) && testing_support::RealMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return pending >= n;
}

TEST_F(DriverTest, InitAnswersOnlyForAPortWithABackend) {
  Line sock, pty, closed;
  ASSERT_TRUE(sock.Open(LineKind::SocketPair));
  ASSERT_TRUE(pty.Open(LineKind::PtySlave));
  ASSERT_TRUE(closed.Open(LineKind::SocketPair));
  // Keeps the number of a descriptor that is no longer open for the two closed rows; door becomes
  // -1 so the Line object does not go on holding it.
  const int closedFd = closed.door;
  close(closed.door);
  closed.door = -1;

  const struct {
    const char* name;
    std::string setting;
    bool driver;
  } rows[] = {
      {"socket descriptor", Setting(sock.door), true},
      {"telnet socket", Setting(sock.door, true), true},
      {"pty descriptor", Setting(pty.door), true},
      {"device path", pty.slavePath, true},
      {"closed descriptor", Setting(closedFd), false},
      {"closed telnet descriptor", Setting(closedFd, true), false},
      {"missing device", "/dev/no-such-serial-line", false},
      {"not a serial line", "/dev/null", false},
      {"no number", "fd:", false},
      {"bad number", "fd:x3", false},
      {"empty value", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const plat::FossilInitResult r = Attach(1, row.setting);
    if (row.driver) {
      EXPECT_EQ(r.ax, plat::kFossilSignature);
      EXPECT_EQ(r.bh, 5);
      EXPECT_EQ(r.bl, 0x1B);
      EXPECT_TRUE(plat::Fossil03Status(1) & kStatusCarrier);
      EXPECT_GE(plat::FossilLineFd(1), 0);
      EXPECT_EQ(plat::FossilPollFd(), plat::FossilLineFd(1));
    } else {
      // Without a driver the signature is missing and the status is the one BiosSerialStatus
      // gives, with no carrier. The signature in ax is what tells the two cases apart.
      EXPECT_NE(r.ax, plat::kFossilSignature);
      EXPECT_EQ(plat::Fossil03Status(1), plat::BiosSerialStatus(1));
      EXPECT_EQ(plat::Fossil03Status(1) & kStatusCarrier, 0);
      EXPECT_EQ(plat::FossilLineFd(1), -1);
      EXPECT_EQ(plat::FossilPollFd(), -1);
    }
    plat::Fossil05Deinit(1);
    EXPECT_EQ(plat::FossilPollFd(), -1);
  }

  // A port without FOSSIL_COM<n> and a port beyond COM8 have no driver.
  unsetenv("FOSSIL_COM3");
  EXPECT_NE(plat::Fossil04Init(2).ax, plat::kFossilSignature);
  EXPECT_NE(plat::Fossil04Init(8).ax, plat::kFossilSignature);
  EXPECT_EQ(plat::Fossil03Status(8), 0);
}

TEST_F(DriverTest, DeinitLeavesTheDescriptorOpenAndConnected) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  plat::Fossil05Deinit(0);
  // F_GETFD would fail on a closed descriptor; the write and read after it show that the
  // connection was not shut down either.
  EXPECT_NE(fcntl(line.door, F_GETFD), -1);
  EXPECT_EQ(write(line.door, "k", 1), 1);
  EXPECT_EQ(line.ReadBytes(1), "k");
  // Reinitialised, the line works again.
  ASSERT_EQ(plat::Fossil04Init(0).ax, plat::kFossilSignature);
  EXPECT_TRUE(plat::Fossil03Status(0) & kStatusCarrier);
}

class LineTest : public DriverTest, public ::testing::WithParamInterface<LineKind> {};

TEST_P(LineTest, ReceivesWhatTheCallerSendsAndReportsIdleBits) {
  Line line;
  ASSERT_TRUE(line.Open(GetParam()));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  // Masks all three bits, so a data-ready bit set on an idle line fails here too.
  EXPECT_EQ(StatusUntil(0, kAllBits, kStatusCarrier | kStatusTransmitEmpty),
            kStatusCarrier | kStatusTransmitEmpty);

  // 0xFF opens a command in telnet, but Setting gets no telnet flag here, so the byte has to pass
  // unchanged in both directions.
  line.Send(std::string("a\r\n\xFF", 4));
  EXPECT_TRUE(StatusUntil(0, kStatusDataReady, kStatusDataReady) & kStatusDataReady);
  std::string got;
  while (got.size() < 4 && (plat::Fossil03Status(0) & kStatusDataReady)) got += char(plat::Fossil02Receive(0));
  // Raw: no CR/LF translation on any line, a pty included.
  EXPECT_EQ(got, std::string("a\r\n\xFF", 4));
  EXPECT_EQ(plat::Fossil03Status(0) & kStatusDataReady, 0);

  const uint8_t out[] = {'o', 'k', '\n', 0xFF};
  EXPECT_EQ(plat::Fossil19WriteBlock(0, out, sizeof out), sizeof out);
  EXPECT_EQ(line.ReadBytes(4), std::string("ok\n\xFF", 4));
  EXPECT_TRUE(StatusUntil(0, kStatusTransmitEmpty, kStatusTransmitEmpty) & kStatusTransmitEmpty);
}

TEST_P(LineTest, CallerClosingIsALostCarrierAndReceiveReturns) {
  Line line;
  ASSERT_TRUE(line.Open(GetParam()));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  ASSERT_TRUE(plat::Fossil03Status(0) & kStatusCarrier);
  line.Hangup();
  EXPECT_EQ(StatusUntil(0, kStatusCarrier, 0) & kStatusCarrier, 0);
  alarm(20);  // a receive that hangs kills the test instead
  EXPECT_EQ(plat::Fossil02Receive(0), 0);
  alarm(0);
  EXPECT_EQ(plat::FossilPollFd(), -1);  // nothing more to wait for on this line
}

TEST_P(LineTest, PurgeDropsBufferedAndPendingInput) {
  Line line;
  ASSERT_TRUE(line.Open(GetParam()));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  line.Send("old");
  ASSERT_TRUE(KernelHolds(line.door, 3));
  // Reading the status takes the waiting bytes out of the kernel. The three old bytes are then
  // gone from its queue, so the count of four below is met by 'more' alone and not by a mix.
  ASSERT_TRUE(plat::Fossil03Status(0) & kStatusDataReady);  // now in the driver's buffer
  line.Send("more");
  ASSERT_TRUE(KernelHolds(line.door, 4));  // and this still in the kernel
  plat::Fossil0APurgeInput(0);
  EXPECT_EQ(plat::Fossil03Status(0) & kStatusDataReady, 0);
  line.Send("N");
  ASSERT_TRUE(StatusUntil(0, kStatusDataReady, kStatusDataReady) & kStatusDataReady);
  EXPECT_EQ(plat::Fossil02Receive(0), 'N');
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest,
                         ::testing::Values(LineKind::SocketPair, LineKind::Tcp, LineKind::PtySlave),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST_F(DriverTest, WriteBlockTakesWhatFitsAndTransmitEmptyFollowsTheReader) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  // Small buffers at both ends let the socket fill after few blocks; the 10000 rounds of 4000
  // bytes only bound the loop.
  int small = 4096;
  setsockopt(line.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);

  std::vector<uint8_t> block(4000);
  std::string sent;
  uint16_t taken = 0;
  for (int i = 0; i < 10000; ++i) {
    // Each byte is its offset in the whole stream times 7, cut to 8 bits: offset 37 gives 259 -
    // 256 = 3. Neighbouring bytes differ, so lost, doubled or swapped bytes show up in the
    // comparison.
    for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<uint8_t>((sent.size() + j) * 7);
    taken = plat::Fossil19WriteBlock(0, block.data(), static_cast<uint16_t>(block.size()));
    // Only the part counted as taken is recorded, since the caller must later receive exactly that
    // and nothing of the refused rest.
    sent.append(block.begin(), block.begin() + taken);
    if (taken < block.size()) break;
  }
  ASSERT_LT(taken, block.size()) << "the socket never filled up";
  EXPECT_EQ(plat::Fossil19WriteBlock(0, block.data(), static_cast<uint16_t>(block.size())), 0);
  EXPECT_EQ(plat::Fossil03Status(0) & kStatusTransmitEmpty, 0);

  EXPECT_EQ(line.ReadBytes(sent.size()), sent);  // exactly the bytes counted as taken
  EXPECT_TRUE(StatusUntil(0, kStatusTransmitEmpty, kStatusTransmitEmpty) & kStatusTransmitEmpty);
}

// A type that a signal handler may write. It is a global because a lambda used as a handler cannot
// capture.
volatile sig_atomic_t sigpipes = 0;

TEST_F(DriverTest, WritingAfterTheCallerLeftRaisesNoSigpipeAndLosesCarrier) {
  struct sigaction count {}, old {};
  count.sa_handler = [](int) { sigpipes = sigpipes + 1; };
  // By default SIGPIPE would end the whole test program; counting it turns that into an ordinary
  // failed expectation. The old action is put back at the end.
  sigaction(SIGPIPE, &count, &old);
  for (LineKind kind : {LineKind::SocketPair, LineKind::Tcp}) {
    SCOPED_TRACE(Name(kind));
    sigpipes = 0;
    Line line;
    ASSERT_TRUE(line.Open(kind));
    ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
    line.Hangup();
    const uint8_t bye[] = "bye";
    // The first write after a TCP peer's close still succeeds; the reset follows, and
    // then the broken pipe.
    bool refused = false;
    // At most 50 tries with up to 20 ms between them, about a second; StatusUntil comes back early
    // once the carrier is gone.
    for (int i = 0; i < 50 && !refused; ++i) {
      refused = plat::Fossil19WriteBlock(0, bye, 3) == 0;
      if (!refused) StatusUntil(0, kStatusCarrier, 0, 20);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(plat::Fossil03Status(0) & kStatusCarrier, 0);
    EXPECT_EQ(sigpipes, 0);
    plat::Fossil05Deinit(0);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(DriverTest, DroppingDtrShutsASocketDown) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::Tcp));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  const uint8_t bye[] = "bye\r\n";
  ASSERT_EQ(plat::Fossil19WriteBlock(0, bye, 5), 5);
  plat::Fossil06Dtr(0, false);
  EXPECT_EQ(plat::Fossil03Status(0) & kStatusCarrier, 0);
  // The caller still gets what was sent, then the end of the stream.
  EXPECT_EQ(line.ReadUntil([](const std::string&) { return false; }), "bye\r\n");
  char c;
  // recv gives 0 at an orderly end of the stream; were the line still open and empty, MSG_DONTWAIT
  // would make it -1.
  EXPECT_EQ(recv(line.caller, &c, 1, MSG_DONTWAIT), 0);
}

TEST_F(DriverTest, DroppingDtrOnAPtyMarksTheLineHungUp) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::PtySlave));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  plat::Fossil06Dtr(0, false);
  EXPECT_EQ(plat::Fossil03Status(0) & kStatusCarrier, 0);
  EXPECT_EQ(plat::FossilPollFd(), -1);
}

TEST_F(DriverTest, PtyIsRawWhileAttachedAndRestoredOnDeinit) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::PtySlave));
  termios before{};
  ASSERT_EQ(tcgetattr(line.door, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh pty echoes";
  // Terminal modes and file status flags belong to the open terminal and outlive the driver's use
  // of it, so both are noted before the attach and compared after the release.
  const int flagsBefore = fcntl(line.door, F_GETFL);

  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  termios during{};
  ASSERT_EQ(tcgetattr(line.door, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_FALSE(during.c_iflag & ICRNL);
  EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before));

  plat::Fossil05Deinit(0);
  termios after{};
  ASSERT_EQ(tcgetattr(line.door, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(fcntl(line.door, F_GETFL), flagsBefore);
}

TEST_F(DriverTest, FlowControlOnAPtyChangesNothing) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::PtySlave));
  ASSERT_EQ(Attach(0, Setting(line.door)).ax, plat::kFossilSignature);
  termios before{}, after{};
  tcgetattr(line.door, &before);
  plat::Fossil0FFlow(0, 0x02);
  tcgetattr(line.door, &after);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(DriverTest, LineFdIsKnownBeforeInit) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  setenv("FOSSIL_COM2", Setting(line.door, true).c_str(), 1);
  // Before init the number is taken from FOSSIL_COM2, while a descriptor to poll exists only once
  // the driver is active. A well-formed setting whose descriptor is not open gives -1.
  EXPECT_EQ(plat::FossilLineFd(1), line.door);
  EXPECT_EQ(plat::FossilPollFd(), -1);
  setenv("FOSSIL_COM2", "fd:987", 1);
  EXPECT_EQ(plat::FossilLineFd(1), -1);
}

TEST_F(DriverTest, HangupSignalReadsAsLostCarrier) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  // The flag is for the whole process: look at it in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    // Results are gathered in ok because a failed expectation in the child would not reach the
    // parent's test result; the exit status carries the outcome.
    bool ok = Attach(0, Setting(line.door)).ax == plat::kFossilSignature &&
              (plat::Fossil03Status(0) & kStatusCarrier);
    plat::FossilSignalHangup();
    ok = ok && !(plat::Fossil03Status(0) & kStatusCarrier) && plat::FossilPollFd() == -1;
    // _exit skips the exit handlers and unflushed output that the child inherited from the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by its alarm did not exit by itself, so WIFEXITED is false and a hang counts as
  // a failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
