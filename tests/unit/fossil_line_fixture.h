// Lines for the FOSSIL driver tests: the door's end goes behind COM<n> as FOSSIL_COM<n>,
// the test holds the other end (the caller). Every wait is bounded.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/fossil.h"
#include "platform/wait.h"

namespace fossil_test {

enum class LineKind { SocketPair, Tcp, PtySlave };

inline const char* Name(LineKind k) {
  switch (k) {
    case LineKind::SocketPair: return "socketpair";
    case LineKind::Tcp: return "tcp";
    case LineKind::PtySlave: return "pty";
  }
  return "?";
}

// A connected loopback TCP pair: [0] accepted (the door's), [1] the client's.
inline bool TcpPair(int fds[2]) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  fds[1] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fds[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  fds[0] = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fds[0] >= 0;
}

struct Line {
  int door = -1;
  int caller = -1;
  std::string slavePath;  // for a pty

  bool Open(LineKind kind) {
    int fds[2] = {-1, -1};
    switch (kind) {
      case LineKind::SocketPair:
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
        break;
      case LineKind::Tcp:
        if (!TcpPair(fds)) return false;
        break;
      case LineKind::PtySlave: {
        fds[1] = posix_openpt(O_RDWR | O_NOCTTY);
        if (fds[1] < 0 || grantpt(fds[1]) != 0 || unlockpt(fds[1]) != 0) return false;
        slavePath = ptsname(fds[1]);
        fds[0] = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        break;
      }
    }
    door = fds[0];
    caller = fds[1];
    return door >= 0 && caller >= 0;
  }
  void CloseCaller() {
    if (caller >= 0) close(caller);
    caller = -1;
  }
  ~Line() {
    CloseCaller();
    if (door >= 0) close(door);
  }

  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the caller receives until done holds, the door's side closes, or timeoutMs pass.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 5000) const {
    std::string got;
    const int64_t deadline = plat::MonotonicMs() + timeoutMs;
    while (!done(got)) {
      const int64_t left = deadline - plat::MonotonicMs();
      if (left <= 0) break;
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(caller, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  std::string Read(size_t count) const {
    return ReadUntil([count](const std::string& s) { return s.size() >= count; });
  }
};

inline std::string Setting(int fd, bool telnet = false) {
  return "fd:" + std::to_string(fd) + (telnet ? ",telnet" : "");
}

// Polls the driver's status until (status & mask) == want or timeoutMs pass; the final
// status. Between looks it waits on the door's descriptor, not a fixed sleep.
inline uint16_t StatusUntil(uint16_t port, uint16_t mask, uint16_t want, int timeoutMs = 5000) {
  const int64_t deadline = plat::MonotonicMs() + timeoutMs;
  uint16_t s = plat::Fossil03Status(port);
  while ((s & mask) != want && plat::MonotonicMs() < deadline) {
    const int fd = plat::FossilLineFd(port);
    pollfd p{fd, POLLIN, 0};
    poll(&p, fd >= 0 ? 1 : 0, 10);
    s = plat::Fossil03Status(port);
  }
  return s;
}

class DriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint16_t port = 0; port < 8; ++port) {
      plat::Fossil05Deinit(port);
      unsetenv(("FOSSIL_COM" + std::to_string(port + 1)).c_str());
    }
  }
  // Puts setting behind COM(port + 1) and initialises the driver there.
  static plat::FossilInitResult Attach(uint16_t port, const std::string& setting) {
    setenv(("FOSSIL_COM" + std::to_string(port + 1)).c_str(), setting.c_str(), 1);
    return plat::Fossil04Init(port);
  }
};

}  // namespace fossil_test
