/*
 * Runs the door as a child process and plays the caller and the sysop from the test's side. Start
 * makes the channels, forks and hands the child its ends. After that Pump is the one place that
 * reads: it adds each side's bytes to a log and feeds them to that side's TermView. The getters
 * and the wait loops pump before they look at this shared state, so output is collected only while
 * the test calls in. Start must come before the screen getters, because it creates the views.
 */
#include "door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "real_clock.h"

namespace testing_support {

namespace {

// A blocking write to a door that has stopped reading would hold the test past SendCaller's
// deadline. The flags already set are kept.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

DoorProcess::~DoorProcess() {
  // exitCode_ stays negative until Running has reaped the child. After that the pid may belong to
  // another process, so it must not be signalled.
  if (pid_ > 0 && exitCode_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (callerFd_ >= 0) close(callerFd_);
  if (callerOutFd_ >= 0) close(callerOutFd_);
  if (sysopFd_ >= 0) close(sysopFd_);
}

// False means a pipe, pty, socketpair or fork failed. A binary that cannot be executed still gives
// true here and shows up later as exit code 127.
bool DoorProcess::Start(const DoorOptions& options) {
  callerView_ = std::make_unique<TermView>(25, 80);
  sysopView_ = std::make_unique<TermView>(25, 80);
  int doorCaller = -1;
  int doorStdin = -1, doorStdout = -1;
  // In both stdio modes descriptors 0 and 1 belong to the caller, so no sysop pty is made even
  // when sysopTerminal is set.
  const bool stdio = options.caller == CallerLine::StdioPipes || options.caller == CallerLine::StdioPty;
  if (options.caller == CallerLine::StdioPipes) {
    // Element 0 of a pipe is its read end. A pipe runs one way, so only this mode needs
    // callerOutFd_ beside callerFd_.
    int toDoor[2], fromDoor[2];
    if (pipe(toDoor) != 0 || pipe(fromDoor) != 0) return false;
    doorStdin = toDoor[0];
    callerOutFd_ = toDoor[1];
    callerFd_ = fromDoor[0];
    doorStdout = fromDoor[1];
  } else if (options.caller == CallerLine::StdioPty) {
    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
    callerFd_ = master;
    doorStdin = doorStdout = slave;
  } else if (options.caller == CallerLine::Socket) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    callerFd_ = sv[0];
    doorCaller = sv[1];
    if (options.doorSendBuffer > 0)
      setsockopt(doorCaller, SOL_SOCKET, SO_SNDBUF, &options.doorSendBuffer, sizeof options.doorSendBuffer);
  } else if (options.caller == CallerLine::Pty) {
    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
    termios tio{};
    tcgetattr(slave, &tio);
    // Without raw mode the line discipline would echo the caller's bytes back and turn the door's
    // LF into CR LF.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    callerFd_ = master;
    doorCaller = slave;
  }
  int sysopSlave = -1;
  if (options.sysopTerminal && !stdio) {
    winsize ws{25, 80, 0, 0};
    if (openpty(&sysopFd_, &sysopSlave, nullptr, nullptr, &ws) != 0) return false;
  }
  std::string binary = options.binary.empty() ? VURIRUD_BINARY_FOR_TESTS : options.binary;

  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    if (stdio) {
      // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so
      // setsid comes first. Closing the pty master then hangs up on the door.
      setsid();
      if (options.caller == CallerLine::StdioPty) ioctl(doorStdin, TIOCSCTTY, 0);
      int devnull = open("/dev/null", O_RDWR);
      dup2(doorStdin, 0);
      dup2(doorStdout, 1);
      // With pipes, standard error goes to /dev/null so that it cannot mix with the bytes the
      // caller receives.
      dup2(options.caller == CallerLine::StdioPty ? doorStdout : devnull, 2);
      setenv("FOSSIL_COM1", options.telnet ? "fd:0,telnet" : "fd:0", 1);
    } else if (options.sysopTerminal) {
      setsid();
      ioctl(sysopSlave, TIOCSCTTY, 0);
      dup2(sysopSlave, 0);
      dup2(sysopSlave, 1);
      dup2(sysopSlave, 2);
    } else {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      int err = options.stderrFile.empty()
                    ? devnull
                    : open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(err < 0 ? devnull : err, 2);
    }
    // Descriptor 3 is taken only after 0 to 2 are wired: the sysop's slave may itself have been
    // number 3, and an earlier dup2 would have replaced it.
    if (doorCaller >= 0) {
      dup2(doorCaller, 3);
      setenv("FOSSIL_COM1", options.telnet ? "fd:3,telnet" : "fd:3", 1);
    }
    // Nothing else of ours stays open in the door (the sysop's pty master above all, or
    // the terminal could never hang up).
    for (int fd = doorCaller >= 0 ? 4 : 3; fd < 256; ++fd) close(fd);
    setenv("TERM", "xterm-256color", 1);
    // Applied after TERM and FOSSIL_COM1, so a test can override either of them.
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> argv;
    if (!options.faketime.empty()) {
      // The library the faketime command preloads, without the command: the pid waited
      // for is the door's own, and a door killed at a test's end leaves no semaphore behind
      // (the command's, named by its pid, would make a later one by that pid fail to start).
      setenv("LD_PRELOAD", "/usr/$LIB/faketime/libfaketime.so.1", 1);
      setenv("FAKETIME", options.faketime.c_str(), 1);
      // In a sanitizer build ASan must come first among the preloads; faketime's comes
      // first instead, which ASan allows only when told.
      const char* asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    }
    argv.push_back(binary);
    for (const auto& a : options.args) argv.push_back(a);
    // The pointers are taken once argv is complete, because a later push_back could move the
    // strings. execvp needs the closing null.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    // _exit skips the exit handlers and stdio buffers this child inherited from the test process.
    _exit(127);
  }
  // While the parent held these copies, the caller would see no end of file after the door exits.
  if (doorCaller >= 0) close(doorCaller);
  if (doorStdin >= 0) close(doorStdin);
  if (doorStdout >= 0 && doorStdout != doorStdin) close(doorStdout);
  if (sysopSlave >= 0) close(sysopSlave);
  if (callerFd_ >= 0) SetNonBlocking(callerFd_);
  if (callerOutFd_ >= 0) SetNonBlocking(callerOutFd_);
  if (sysopFd_ >= 0) SetNonBlocking(sysopFd_);
  return true;
}

// Does one poll and at most one read of 8192 bytes per side, returning as soon as something
// arrives. Longer output takes several calls.
void DoorProcess::Pump(int timeoutMs) {
  pollfd fds[2];
  int n = 0;
  if (callerFd_ >= 0) fds[n++] = {callerFd_, POLLIN, 0};
  // A stalled sysop is left out, so the door's output piles up in the pty as it would with a
  // terminal that stopped reading.
  if (sysopFd_ >= 0 && !sysopStalled_) fds[n++] = {sysopFd_, POLLIN, 0};
  if (n == 0) {
    usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return;
  }
  if (poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0) return;
  char buf[8192];
  for (int i = 0; i < n; ++i) {
    // A hangup is read as well, since bytes sent before it may still be waiting.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got <= 0) {
      // The other side closed: stop polling that side.
      if (fds[i].fd == sysopFd_) {
        close(sysopFd_);
        sysopFd_ = -1;
      } else if (got == 0) {
        close(callerFd_);
        callerFd_ = -1;
      }
      continue;
    }
    if (fds[i].fd == callerFd_) {
      callerBytes_.append(buf, static_cast<size_t>(got));
      callerView_->FeedCp437(std::string_view(buf, static_cast<size_t>(got)));
    } else {
      sysopBytes_.append(buf, static_cast<size_t>(got));
      sysopView_->Feed(std::string_view(buf, static_cast<size_t>(got)));
    }
  }
}

void DoorProcess::SendCaller(std::string_view bytes) {
  const int fd = callerOutFd_ >= 0 ? callerOutFd_ : callerFd_;
  if (fd < 0) return;
  size_t off = 0;
  int64_t deadline = RealMs() + 5000;
  // When the write cannot go on, pumping drains the door's output. A door blocked on its own
  // sending could otherwise never get round to reading. What is left after five seconds is
  // dropped.
  while (off < bytes.size() && RealMs() < deadline) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n > 0)
      off += static_cast<size_t>(n);
    else
      Pump(10);
  }
}

const std::string& DoorProcess::CallerBytes() {
  Pump(0);
  return callerBytes_;
}

TermView& DoorProcess::CallerScreen() {
  Pump(0);
  return *callerView_;
}

// done sees everything received since Start, so older output can satisfy it at once. It is tested
// before the deadline, so a timeout of 0 still gives one look.
bool DoorProcess::WaitCaller(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  int64_t deadline = RealMs() + timeoutMs;
  for (;;) {
    Pump(0);
    if (done(callerBytes_)) return true;
    if (RealMs() >= deadline) return false;
    Pump(20);
  }
}

bool DoorProcess::WaitCallerText(std::string_view needle, int timeoutMs) {
  return WaitCaller([&](const std::string& s) { return s.find(needle) != std::string::npos; },
                    timeoutMs);
}

void DoorProcess::CloseCaller() {
  if (callerFd_ >= 0) close(callerFd_);
  if (callerOutFd_ >= 0) close(callerOutFd_);
  callerFd_ = callerOutFd_ = -1;
}

void DoorProcess::SendSysop(std::string_view bytes) {
  if (sysopFd_ >= 0 && write(sysopFd_, bytes.data(), bytes.size()) < 0) {
  }
}

const std::string& DoorProcess::SysopBytes() {
  Pump(0);
  return sysopBytes_;
}

TermView& DoorProcess::SysopScreen() {
  Pump(0);
  return *sysopView_;
}

// Judges the rendered screen, not the byte log: text that was overwritten or scrolled away no
// longer matches.
bool DoorProcess::WaitSysop(const std::function<bool(const TermView&)>& done, int timeoutMs) {
  int64_t deadline = RealMs() + timeoutMs;
  for (;;) {
    Pump(0);
    if (done(*sysopView_)) return true;
    if (RealMs() >= deadline) return false;
    Pump(20);
  }
}

bool DoorProcess::WaitSysopText(std::string_view needle, int timeoutMs) {
  return WaitSysop([&](const TermView& v) { return v.Contains(needle); }, timeoutMs);
}

void DoorProcess::CloseSysop() {
  if (sysopFd_ >= 0) close(sysopFd_);
  sysopFd_ = -1;
}

bool DoorProcess::Running() {
  if (pid_ <= 0 || exitCode_ >= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // A signal death becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137. Storing
    // the code also marks the child as reaped.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// Pumps while waiting, because a door blocked on unread output could not reach its exit. After a
// time-out pid_ is cleared, so the destructor leaves the reaped pid alone.
int DoorProcess::Wait(int timeoutMs) {
  int64_t deadline = RealMs() + timeoutMs;
  while (Running()) {
    if (RealMs() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exitCode_ = -1;
      pid_ = -1;
      return -1;
    }
    Pump(20);
  }
  // Whatever is still in flight.
  for (int i = 0; i < 5; ++i) Pump(10);
  return exitCode_;
}

}  // namespace testing_support
