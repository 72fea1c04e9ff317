// A request to end that reaches the door before it has done anything: the door is started
// with SIGTERM or SIGHUP already pending behind a blocked mask (as from a BBS that sent it
// at once, or that started the door with the signal blocked), or it comes during the
// program's first steps. It must find its handler and close the session normally, not die
// by the default action nor ignore the request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sample_system.h"

using namespace testing_support;

namespace {

// Far below the five minutes of inactivity that would end a door deaf to the request.
constexpr int kEndMs = 10000;

// The wait status of the door started local, on a terminal of its own, with sig pending
// (sig > 0) or run under the command prefix (a tracer that sends it); -1 when it did not
// end in time (it is then killed).
int RunDoor(const TempDir& dir, int sig, const std::vector<std::string>& prefix = {}) {
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return -1;
  std::vector<std::string> args = prefix;
  args.insert(args.end(), {VURIRUD_BINARY, "/L"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("EZY", dir.path().c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    if (sig > 0) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, sig);
      sigprocmask(SIG_BLOCK, &only, nullptr);
      raise(sig);  // pending across exec
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      status = -1;
      break;
    }
    // The terminal takes what the door draws.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      if (read(master, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  close(master);
  return status;
}

// The session closed as on a lost carrier: exit code 0, the log's two last lines.
void ExpectClosedNormally(const TempDir& dir, int status) {
  ASSERT_NE(status, -1) << "the door did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << (WIFSIGNALED(status) ? std::string(": ended by ") + strsignal(WTERMSIG(status)) : "");
  const std::string log = ReadText(dir / "TKLOG.1");
  EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
}

TEST(EarlySignal, PendingAtStartClosesTheSessionNormally) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
    ExpectClosedNormally(dir, RunDoor(dir, sig));
  }
}

// The request comes during the first steps of the program (where the stack's range is read
// from /proc, a millisecond or two after the exec): the end requests' handlers are the first
// thing in place, so it closes the session instead of killing the door. strace delivers
// SIGTERM as the door enters each step's system call (a SIGHUP it delivers comes from no
// process, as a terminal's hang-up does, and is no end request by itself).
TEST(EarlySignal, DuringTheFirstStepsClosesTheSessionNormally) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's run time makes these system calls itself before main";
#endif
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  struct Step {
    const char* name;
    std::vector<std::string> filter;  // what strace traces, and where it injects
  };
  const std::vector<Step> steps = {
      {"the wait's wake pipe", {"-e", "trace=pipe2"}},
      {"the stack's range from /proc", {"-P", "/proc/self/maps", "-e", "trace=openat"}},
      {"the fault handlers' own stack", {"-e", "trace=sigaltstack"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    TempDir dir;
    ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
    std::vector<std::string> strace = {"strace", "-o", "/dev/null"};
    strace.insert(strace.end(), step.filter.begin(), step.filter.end());
    const std::string call = step.filter.back().substr(step.filter.back().find('=') + 1);
    strace.insert(strace.end(), {"-e", "inject=" + call + ":signal=SIGTERM:when=1"});
    ExpectClosedNormally(dir, RunDoor(dir, 0, strace));
  }
}

}  // namespace
