// The sysop's console on a pty, seen through libvterm: raw mode while it runs, the screen
// drawn live, a lone ESC told apart by its timeout, the terminal given back on exit, and a
// terminal that goes away leaving the program running headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "sample_system.h"
#include "vterm_screen.h"

using testing_support::TempDir;
using testing_support::VtermScreen;

namespace {

// Each test forks the probe onto a pty, sends keys through the master end and feeds whatever comes
// back into a terminal emulator. Progress is made by pumping that output until a condition holds,
// so the screen checks depend on earlier pumping. The slave end stays open in the test as well,
// which lets it read the terminal modes while the probe runs and after it has ended. The log file
// named on the probe's command line gives a second record of the keys, independent of the drawing.
const std::string kProbe = BUILD_DIR "/tests/keyprobe";
constexpr int kTimeoutMs = 15000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProbeOnPty {
 public:
  explicit ProbeOnPty(const std::string& log) {
    winsize ws{25, 80, 0, 0};
    // On failure pid_ stays -1, so started() reports false and the destructor signals nobody.
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A process must lead its own session before TIOCSCTTY can give it a controlling terminal.
      // That tie is also what makes closing the master a real hangup for the probe.
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      execl(kProbe.c_str(), kProbe.c_str(), log.c_str(), static_cast<char*>(nullptr));
      // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
      // test process, which would otherwise run or be flushed twice.
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~ProbeOnPty() {
    // A test that stops early leaves the probe running, so it is killed and reaped here. The pid_
    // test matters because kill with -1 would signal every process the user may signal.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool started() const { return pid_ > 0; }
  VtermScreen& term() { return term_; }
  const std::string& output() const { return output_; }
  void Send(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }
  void Hangup() {
    close(master_);
    // The -1 keeps the destructor from closing the descriptor again and makes PumpUntil sleep
    // instead of polling.
    master_ = -1;
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  // Feeds what the probe draws into the terminal until pred() holds or time runs out.
  template <typename Pred>
  bool PumpUntil(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    // The condition is checked before the deadline and again after each wait of about 20 ms, so
    // conditions that depend on no output, such as Exited() or Modes(), are noticed too.
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (master_ >= 0) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          char buf[4096];
          ssize_t n = read(master_, buf, sizeof buf);
          if (n > 0) {
            output_.append(buf, n);
            term_.Feed(std::string_view(buf, n));
          }
        }
      } else {
        usleep(20000);
      }
    }
    return true;
  }

  // True once the probe has ended; its exit status in status.
  bool Exited(int& status) {
    // A child can be reaped once. The result is kept so that later calls return the same status
    // without another waitpid.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    status = status_;
    return exited_;
  }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  VtermScreen term_{25, 80};
  std::string output_;
};

std::string Row(VtermScreen& term, int row) {
  std::string out;
  for (int col = 1; col <= 80; ++col) {
    uint32_t ch = term.Cell(col, row).ch;
    // Anything outside printable ASCII becomes a space, and trailing spaces are cut, so a row
    // compares equal to its plain text.
    out += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool Raw(const termios& t) { return !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST); }

TEST(ConsolePty, DrawsLiveDecodesKeysAndGivesTheTerminalBack) {
  ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  TempDir dir;
  ProbeOnPty probe(dir / "keys");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 1) == "KEYPROBE READY"; }))
      << testing::PrintToString(probe.output());
  EXPECT_TRUE(Raw(probe.Modes()));
  testing_support::VtCell c = probe.term().Cell(1, 1);
  EXPECT_EQ(c.fg, 14);  // attribute 1Eh: yellow on blue
  EXPECT_EQ(c.bg, 1);

  // A sequence, a character, then a lone Escape that only its timeout makes a key.
  probe.Send("\x1b[Ax");
  // Keys are shown as scan code and character in hex: x is 2Dh with 78h. Row 3 fills after row 2,
  // so the arrow key can then be checked without waiting.
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 3) == "key 2D78"; })) << ReadFile(dir / "keys");
  EXPECT_EQ(Row(probe.term(), 2), "key 48E0");
  probe.Send("\x1b");
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 4) == "key 011B"; })) << ReadFile(dir / "keys");
  EXPECT_EQ(probe.term().CursorRow(), 5);
  EXPECT_EQ(probe.term().CursorCol(), 1);

  probe.Send("q");
  int status = -1;
  ASSERT_TRUE(probe.PumpUntil([&] { return probe.Exited(status); }));
  // The exit may be noticed before the last output has been read, so pumping goes on until the
  // closing sequence arrives. The checks below judge the result.
  probe.PumpUntil([&] { return probe.output().find("\x1b[?7h") != std::string::npos; });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(dir / "keys"), "ready\n48E0\n2D78\n011B\n1071\n");

  termios after = probe.Modes();
  EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO) && (after.c_oflag & OPOST))
      << "the terminal is still raw";
  // The last screen stays; the cursor waits, visible, on the line below it.
  EXPECT_EQ(Row(probe.term(), 1), "KEYPROBE READY");
  // Row 1 holds the greeting and rows 2 to 5 the four keys, the last being q, so the closing line
  // lands on row 6 and the cursor on row 7.
  EXPECT_EQ(Row(probe.term(), 6), "KEYPROBE DONE");
  EXPECT_EQ(probe.term().CursorRow(), 7);
  EXPECT_EQ(probe.term().CursorCol(), 1);
  EXPECT_TRUE(probe.term().CursorVisible());
  EXPECT_EQ(probe.term().ScrolledLines(), 0);
}

TEST(ConsolePty, TerminalGoingAwayLeavesTheProgramRunningHeadless) {
  ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  TempDir dir;
  ProbeOnPty probe(dir / "keys");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 1) == "KEYPROBE READY"; }));
  probe.Hangup();
  // The probe's key read ends (no key can come any more) instead of hanging or dying.
  int status = -1;
  ASSERT_TRUE(probe.PumpUntil([&] { return probe.Exited(status); }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(dir / "keys"), "ready\n");
}

// The DOS shell's way: the terminal lent out in normal mode, then taken back and redrawn.
TEST(ConsolePty, SuspendLendsTheTerminalAndResumeRedraws) {
  ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  TempDir dir;
  ProbeOnPty probe(dir / "keys");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 1) == "KEYPROBE READY"; }));
  probe.Send("$");
  // The line sent below must wait for normal mode, as in raw mode its letters would arrive as
  // single keys.
  ASSERT_TRUE(probe.PumpUntil([&] { return !Raw(probe.Modes()); })) << "not given back";
  ASSERT_TRUE(probe.PumpUntil([&] { return probe.term().CursorVisible() && probe.term().CursorRow() == 3; }))
      << probe.term().CursorRow();
  // This goes straight into the emulator, not through the pty. With the view wiped, the greeting
  // can reappear on row 1 only if the probe draws it again.
  probe.term().Feed("\x1b[2J");  // what the shell draws meanwhile
  probe.Send("exit\n");
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 1) == "KEYPROBE READY"; })) << "not redrawn";
  EXPECT_EQ(Row(probe.term(), 2), "key 0524");
  EXPECT_TRUE(Raw(probe.Modes()));
  probe.Send("a");
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 3) == "key 1E61"; })) << ReadFile(dir / "keys");
  EXPECT_EQ(ReadFile(dir / "keys"), "ready\n0524\nline 5\n1E61\n");
}

TEST(ConsolePty, CrashGivesTheTerminalBack) {
  ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  TempDir dir;
  ProbeOnPty probe(dir / "keys");
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.PumpUntil([&] { return Row(probe.term(), 1) == "KEYPROBE READY"; }));
  ASSERT_TRUE(Raw(probe.Modes()));
  probe.Send("!");
  int status = -1;
  ASSERT_TRUE(probe.PumpUntil([&] { return probe.Exited(status); }));
  probe.PumpUntil([&] { return probe.output().find("\x1b[?25h") != std::string::npos; });
  // The probe must still die of the signal itself; restoring the terminal may not turn the crash
  // into a normal exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  termios after = probe.Modes();
  EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO)) << "the terminal is still raw";
  EXPECT_TRUE(probe.term().CursorVisible());
  EXPECT_EQ(Row(probe.term(), 1), "KEYPROBE READY") << "the last screen stays";
  // With just the greeting on row 1, the line below the content is row 2.
  EXPECT_EQ(probe.term().CursorRow(), 2) << "the cursor goes below the last content";
}

}  // namespace
