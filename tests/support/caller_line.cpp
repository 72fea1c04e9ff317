/*
 * Gives a test both ends of a line to the door: one descriptor for the door, one that plays the
 * caller. Opening picks a socket pair, a loopback TCP connection or a pseudo-terminal, and one
 * overload also announces the door's end through an environment variable. The reading calls all go
 * through ReadSome, which lets the driver send first and records when the line has ended. Close
 * releases both ends and the variable.
 */
#include "caller_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/line/fossil_wait.h"
#include "real_clock.h"

namespace testing_support {

const char* Name(LineKind kind) {
  switch (kind) {
    case LineKind::SocketPair: return "socketpair";
    case LineKind::Tcp: return "tcp";
    case LineKind::PtySlave: return "pty";
  }
  return "?";
}

// Port 0 lets the system choose a free port, which getsockname then reads back for connect. The
// connect can finish before accept runs because the listener's backlog holds it, so one thread can
// do both. fds[0] is the accepted end, fds[1] the connecting one.
bool TcpPair(int fds[2]) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) close(listener);
    return false;
  }
  fds[1] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fds[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(listener);
    return false;
  }
  fds[0] = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  // Small writes from the door's end leave at once instead of being held back to be merged.
  setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fds[0] >= 0;
}

// Descriptor 7 with telnet gives "fd:7,telnet", without it "fd:7".
std::string Setting(int fd, bool telnet) {
  return "fd:" + std::to_string(fd) + (telnet ? ",telnet" : "");
}

bool CallerLine::Open(LineKind kind) {
  int fds[2] = {-1, -1};
  switch (kind) {
    case LineKind::SocketPair:
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
      break;
    case LineKind::Tcp:
      if (!TcpPair(fds)) return false;
      break;
    case LineKind::PtySlave:
      // The caller holds the master and the door the slave. O_NOCTTY keeps either from becoming
      // the test process's controlling terminal.
      fds[1] = posix_openpt(O_RDWR | O_NOCTTY);
      if (fds[1] < 0 || grantpt(fds[1]) != 0 || unlockpt(fds[1]) != 0) return false;
      slavePath = ptsname(fds[1]);
      fds[0] = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
      break;
  }
  door = fds[0];
  caller = fds[1];
  closedByDoor_ = false;
  return door >= 0 && caller >= 0;
}

void CallerLine::Open(int comPort) {
  ASSERT_TRUE(Open(LineKind::SocketPair));
  // The name is kept so that Close can remove the same variable again.
  env_ = "FOSSIL_COM" + std::to_string(comPort);
  setenv(env_.c_str(), Setting(door).c_str(), 1);
}

// The door is idle while its caller reads, so its driver hands the transmit buffer to the
// line (as at the start of any wait, without sleeping). Only the door's thread may touch
// the driver: a reader on another thread relies on the door's own waits.
void CallerLine::LetTheDriverSend() const {
  if (std::this_thread::get_id() == doorThread_) plat::FossilBeforeWait();
}

// False means either that nothing came in time or that the line ended; closedByDoor_ tells the two
// apart.
bool CallerLine::ReadSome(std::string& got, int waitMs) {
  LetTheDriverSend();
  pollfd p{caller, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  char buf[65536];
  const ssize_t n = read(caller, buf, sizeof buf);
  if (n <= 0) {
    closedByDoor_ = true;
    return false;
  }
  got.append(buf, static_cast<size_t>(n));
  return true;
}

void CallerLine::Send(std::string_view bytes) const {
  ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The condition is tested before the first read, so it must accept an empty string. On timeout or
// a closed line the bytes so far are returned, and the caller must check them.
std::string CallerLine::ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  std::string got;
  const int64_t deadline = RealMs() + timeoutMs;
  while (!done(got)) {
    // Each read gets just the time that remains, so a slow trickle of bytes cannot extend the
    // total.
    const int64_t left = deadline - RealMs();
    if (left <= 0) break;
    if (!ReadSome(got, static_cast<int>(left)) && closedByDoor_) break;
  }
  return got;
}

std::string CallerLine::ReadBytes(size_t count, int timeoutMs) {
  return ReadUntil([count](const std::string& s) { return s.size() >= count; }, timeoutMs);
}

std::string CallerLine::ReadToEnd(int timeoutMs) {
  return ReadUntil([](const std::string&) { return false; }, timeoutMs);
}

// Here waitMs limits each silent gap, not the whole call.
std::string CallerLine::Drain(int waitMs) {
  std::string got;
  while (ReadSome(got, waitMs)) {
  }
  return got;
}

void CallerLine::Hangup() {
  if (caller >= 0) close(caller);
  // Resetting to -1 lets Close follow a Hangup without closing the descriptor twice.
  caller = -1;
}

void CallerLine::Close() {
  Hangup();
  if (door >= 0) close(door);
  door = -1;
  if (!env_.empty()) unsetenv(env_.c_str());
  env_.clear();
}

}  // namespace testing_support
