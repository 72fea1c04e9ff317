// The door's signal settings, each looked at in a child process (they are process-wide).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <string>

#include "fossil_line_fixture.h"
#include "platform/dos/exit_chain.h"

using namespace fossil_test;

namespace {

// Runs body in a child with the door's handlers installed; the child's wait status.
int InChild(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    plat::InstallSignalHandlers();
    _exit(body() ? 0 : 1);
  }
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  return status;
}

bool Attached(const Line& line) {
  setenv("FOSSIL_COM1", Setting(line.door).c_str(), 1);
  return plat::Fossil04Init(0).ax == plat::kFossilSignature && (plat::Fossil03Status(0) & plat::kStatusCarrier);
}

bool Carrier() { return plat::Fossil03Status(0) & plat::kStatusCarrier; }

TEST(Signals, EndRequestsReadAsLostCarrier) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Line line;
    ASSERT_TRUE(line.Open(LineKind::SocketPair));
    const int status = InChild([&] {
      if (!Attached(line)) return false;
      kill(getpid(), sig);  // delivered before kill returns
      return !Carrier();
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(sig) << ": status " << status;
  }
}

TEST(Signals, KeyboardSignalsAndBrokenPipesAreIgnored) {
  const int status = InChild([] {
    raise(SIGINT);
    raise(SIGQUIT);
    int p[2];
    if (pipe(p) != 0) return false;
    close(p[0]);
    return write(p[1], "x", 1) == -1 && errno == EPIPE;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Outside RunProgram there is no exit chain to run: the terminal is given back and the
// signal ends the program as it would have.
TEST(Signals, FaultsOutsideTheProgramEndItWithTheirSignal) {
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE}) {
    const int status = InChild([sig] {
      raise(sig);
      return true;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << ": status " << status;
  }
}

namespace chain {
std::string ran;
void Second() { ran += "second;"; }
void First() {
  ran += "first;";
  plat::ExitProc = Second;
}
void Faulting() {
  plat::ExitProc = Second;
  ran += "faulting;";
  raise(SIGSEGV);
  ran += "went on;";
}
}  // namespace chain

// A fault in the body, or in one exit handler, ends that step as a run-time failure with
// the fault's code; the rest of the chain runs once.
TEST(Signals, FaultsEndTheRunningStepAsRunTimeFailures) {
  struct Row {
    const char* name;
    void (*body)();
    plat::ExitHandler head;
    int code;
    const char* ran;
  };
  const Row rows[] = {
      {"SIGFPE in the body", [] { raise(SIGFPE); }, chain::First, 200, "first;second;"},
      {"SIGILL in the body", [] { raise(SIGILL); }, chain::First, 216, "first;second;"},
      {"SIGBUS in the body", [] { raise(SIGBUS); }, chain::First, 216, "first;second;"},
      {"SIGSEGV in an exit handler", [] {}, chain::Faulting, 216, "faulting;second;"},
  };
  for (const Row& row : rows) {
    const int status = InChild([&row] {
      chain::ran.clear();
      plat::ExitProc = row.head;
      const int code = plat::RunProgram(row.body);
      return code == row.code && plat::ErrorPending && chain::ran == row.ran;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.name << ": status " << status;
  }
}

// The sysop's terminal (here: the child's controlling pty) going away sends the kernel's
// SIGHUP; a caller on another line stays connected.
TEST(Signals, TerminalHangupAloneKeepsTheCaller) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slavePath = ptsname(master);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    close(ready[0]);
    close(master);
    bool ok = setsid() >= 0;
    const int tty = ok ? open(slavePath.c_str(), O_RDWR) : -1;  // the controlling terminal
    plat::InstallSignalHandlers();
    ok = ok && tty >= 0 && Attached(line);
    sigset_t hup, old, pending;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, &old);
    if (write(ready[1], ok ? "r" : "f", 1) != 1) ok = false;
    // Wait for the kernel's SIGHUP, then let the handler have it.
    sigemptyset(&pending);
    for (int i = 0; ok && i < 1000 && !sigismember(&pending, SIGHUP); ++i) {
      pollfd p{tty, POLLIN, 0};
      poll(&p, 1, 10);
      sigpending(&pending);
    }
    ok = ok && sigismember(&pending, SIGHUP);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    _exit(ok && Carrier() ? 0 : 1);
  }
  close(ready[1]);
  char c = 0;
  pollfd p{ready[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'r');
  close(master);  // the terminal goes away
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  close(ready[0]);
}

}  // namespace
