// The DOS shell's execute: fork, exec and wait. Between PrepareExec and the end of
// RunPrepared nothing may use operator new: the door's heap is swapped out meanwhile.
#include "platform/dos/program_exec.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/attach/attach_remove.h"
#include "platform/attach/attach_shell.h"
#include "platform/terminal/console_suspend.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/line/fossil.h"
#include "platform/line/fossil_wait.h"
#include "platform/dos/signals.h"

extern char** environ;

namespace plat {
namespace {

// The terminal's job-control stops: the door ignores them while a program has the
// terminal, the program gets them back at their defaults.
constexpr std::array<int, 3> kJobSignals = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::array<int, 2> kEndSignals = {SIGHUP, SIGTERM};

// A hung-up program that has not ended after this long is killed.
constexpr unsigned kHangUpGraceSeconds = 2;

// The running program, for the end-request handler: its pid (0: none), whether it leads a
// process group of its own (otherwise only its pid is signalled), and whether it was hung up.
volatile sig_atomic_t programPid = 0;
volatile sig_atomic_t programOwnGroup = 0;
volatile sig_atomic_t programHungUp = 0;

// Async-signal-safe. A group that is not made yet (the child has not reached its setsid)
// is signalled through its leader's pid.
void SignalProgram(int sig) {
  const pid_t pid = programPid;
  if (pid <= 0) return;
  if (programOwnGroup && kill(-pid, sig) == 0) return;
  kill(pid, sig);
}

void OnGraceOver(int) {
  const int saved = errno;
  SignalProgram(SIGKILL);
  errno = saved;
}

uint8_t ExecErrorCode(int err) {
  switch (err) {
    case ENOEXEC:
      return kDosBadFormat;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return kDosNotEnoughMemory;
    default: {
      uint8_t code = DosCodeFromErrno(err);
      return code == kDosReadError ? kDosAccessDenied : code;
    }
  }
}

// Every descriptor from 3 up closes on exec: the caller's line, the session log, the
// expanded memory's memfd, the swap file.
void CloseOnExecFrom3() {
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// In the child, before exec: only async-signal-safe calls.
[[noreturn]] void Child(ExecBlock& block, bool jobControl, bool ownGroup, int nullFd, int ptySlave,
                        int reportFd, const sigset_t& mask) {
  if (ptySlave >= 0) {  // a terminal of its own, relayed to the attached one
    setsid();
    ioctl(ptySlave, TIOCSCTTY, 0);
  } else if (ownGroup) {
    setpgid(0, 0);
  }
  if (jobControl) tcsetpgrp(0, getpid());  // SIGTTOU is still ignored here
  DefaultSignalsForChild();
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : kJobSignals) sigaction(sig, &dfl, nullptr);
  sigaction(SIGWINCH, &dfl, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (ptySlave >= 0) {
    dup2(ptySlave, 0);
    dup2(ptySlave, 1);
    dup2(ptySlave, 2);
  } else if (nullFd >= 0) {
    dup2(nullFd, 0);
    dup2(nullFd, 1);
    dup2(nullFd, 2);
  } else {
    dup2(1, 2);
  }
  CloseOnExecFrom3();
  execve(block.path, block.argv, environ);
  int err = errno;
  ssize_t ignored = write(reportFd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

void PrepareExec(ExecBlock& block, std::string_view program, std::string_view tail) {
  // The door waits for the program: what it sent the caller goes to the line first, while
  // the driver's transmit buffer is still here (it is on the heap, which the swap takes).
  FossilBeforeWait();
  block.path[0] = '\0';
  std::string host;
  if (!program.empty()) host = program[0] == '/' ? std::string(program) : HostPath(program);
  if (host.size() < sizeof block.path) std::memcpy(block.path, host.c_str(), host.size() + 1);
  // A path that does not fit is not cut: a cut path would name another program.

  size_t argc = 0;
  block.argv[argc++] = block.path;
  if (tail.size() > 126) tail = tail.substr(0, 126);
  size_t at = 0;
  for (size_t i = 0; i < tail.size() && argc + 1 < std::size(block.argv);) {
    while (i < tail.size() && tail[i] == ' ') ++i;
    if (i == tail.size()) break;
    block.argv[argc++] = block.tail + at;
    while (i < tail.size() && tail[i] != ' ') block.tail[at++] = tail[i++];
    block.tail[at++] = '\0';
  }
  block.argv[argc] = nullptr;
}

uint8_t RunPrepared(ExecBlock& block) {
  if (block.path[0] == '\0') return kDosFileNotFound;
  // Started from an attached terminal, the program runs on a pty relayed to it.
  const int ptySlave = AttachShellBegin();
  const bool terminal = ptySlave < 0 && ConsolePresent();
  const bool jobControl = terminal && tcgetpgrp(0) == getpgrp();
  // A group of its own, so a hang-up reaches the program's children too; but a program on
  // a terminal where the door is not in the foreground stays in the door's group, where it
  // may still use the terminal as the door does.
  const bool ownGroup = jobControl || ptySlave >= 0 || !terminal;
  int nullFd = terminal || ptySlave >= 0 ? -1 : open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (nullFd >= 0) close(nullFd);
    if (ptySlave >= 0) {
      close(ptySlave);
      AttachShellEnd();
    }
    return kDosNotEnoughMemory;
  }

  struct sigaction ignore, saved[kJobSignals.size()];
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < kJobSignals.size(); ++i) sigaction(kJobSignals[i], &ignore, &saved[i]);
  struct sigaction grace, savedGrace;
  std::memset(&grace, 0, sizeof grace);
  grace.sa_handler = OnGraceOver;
  sigemptyset(&grace.sa_mask);
  sigaction(SIGALRM, &grace, &savedGrace);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  // An end request waits while the program is started, then hangs it up (the child starts
  // with them blocked too and takes its mask back only once the door's handlers are gone).
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : kEndSignals) sigaddset(&ends, sig);
  sigprocmask(SIG_BLOCK, &ends, nullptr);

  pid_t pid = fork();
  if (pid == 0) Child(block, jobControl, ownGroup, nullFd, ptySlave, report[1], mask);
  if (pid > 0) {
    if (ownGroup && ptySlave < 0) setpgid(pid, pid);
    programOwnGroup = ownGroup;
    programHungUp = 0;
    programPid = pid;
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  // A request that came before (while the door swapped itself out, say).
  if (pid > 0 && HangupSignalled()) HangUpProgram();
  close(report[1]);
  if (nullFd >= 0) close(nullFd);
  if (ptySlave >= 0) close(ptySlave);

  uint8_t result = 0;
  if (pid < 0) {
    result = kDosNotEnoughMemory;
  } else {
    if (jobControl) tcsetpgrp(0, pid);
    int err = 0;
    ssize_t n;
    do n = read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) result = ExecErrorCode(err);
    // The door does nothing else meanwhile: an end request (SIGTERM) hangs the program up
    // from its handler and is acted on once the program has ended. A program stopped from
    // its terminal is given the terminal again and let go on, since the door offers no job
    // control.
    if (ptySlave >= 0) AttachShellRelay(pid);
    while (ptySlave < 0) {
      int status = 0;
      pid_t r = waitpid(pid, &status, jobControl ? WUNTRACED : 0);
      if (r < 0 && errno == EINTR) continue;
      if (r == pid && WIFSTOPPED(status)) {
        tcsetpgrp(0, pid);
        kill(pid, SIGCONT);
        continue;
      }
      break;
    }
    if (jobControl) tcsetpgrp(0, getpgrp());
  }
  programPid = 0;
  if (programHungUp) alarm(0);
  sigaction(SIGALRM, &savedGrace, nullptr);
  if (ptySlave >= 0) AttachShellEnd();
  close(report[0]);
  for (size_t i = 0; i < kJobSignals.size(); ++i) sigaction(kJobSignals[i], &saved[i], nullptr);
  return result;
}

void HangUpProgram() {
  if (programPid <= 0 || programHungUp) return;
  programHungUp = 1;
  const int saved = errno;
  SignalProgram(SIGHUP);
  SignalProgram(SIGCONT);  // a stopped program acts on it only when let go on
  alarm(kHangUpGraceSeconds);
  errno = saved;
}

void TerminateNow(uint8_t code) {
  AttachEmergencyRemove();
  _exit(code);
}

void RemoveHostFileNow(const char* hostPath) {
  if (hostPath != nullptr && hostPath[0] != '\0') unlink(hostPath);
}

}  // namespace plat
