// A request to end that reaches the door before it has done anything: the door is started
// with SIGTERM or SIGHUP already pending behind a blocked mask (as from a BBS that sent it
// at once, or that started the door with the signal blocked). It must find its handler and
// close the session normally, not die by the default action nor ignore the request.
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
#include <string>
#include <thread>

#include "sample_system.h"

using namespace testing_support;

namespace {

// Far below the five minutes of inactivity that would end a door deaf to the request.
constexpr int kEndMs = 10000;

// The wait status of the door started local, on a terminal of its own, with sig pending;
// -1 when it did not end in time (it is then killed).
int RunWithPending(const TempDir& dir, int sig) {
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return -1;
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
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    raise(sig);  // pending across exec
    execl(VURIRUD_BINARY, VURIRUD_BINARY, "/L", static_cast<char*>(nullptr));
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

TEST(EarlySignal, PendingAtStartClosesTheSessionNormally) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
    const int status = RunWithPending(dir, sig);
    ASSERT_NE(status, -1) << "the door did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string log = ReadText(dir / "TKLOG.1");
    EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
    EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  }
}

}  // namespace
