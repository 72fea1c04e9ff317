// Lines for the FOSSIL driver tests: the door's end goes behind COM<n> as FOSSIL_COM<n>,
// the test holds the other end (the caller). Every wait is bounded.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "caller_line.h"
#include "platform/line/fossil.h"
#include "platform/line/line_backend.h"
#include "platform/wait.h"
#include "real_clock.h"

namespace fossil_test {

using testing_support::LineKind;
using testing_support::Name;
using testing_support::Setting;
using testing_support::TcpPair;
using Line = testing_support::CallerLine;

// A line without a descriptor whose carrier stays up and whose kernel queue is always
// drained; it reads nothing and takes every byte. The fakes built on it say only how they
// read or write.
class QuietLine : public plat::LineBackend {
 public:
  int InputFd() const override { return -1; }
  long Read(uint8_t*, size_t) override { return 0; }
  long Write(const uint8_t*, size_t n) override { return static_cast<long>(n); }
  bool Carrier() override { return true; }
  bool OutputDrained() override { return true; }
  void FlushKernelInput() override {}
  void HangUp() override {}
  void RaiseDtr() override {}
  void SetHardwareFlow(bool) override {}
};

// A line whose kernel takes at most budget bytes per write.
class NarrowLine final : public QuietLine {
 public:
  NarrowLine(std::string* wire, size_t budget) : wire_(wire), budget_(budget) {}
  long Write(const uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, budget_);
    wire_->append(reinterpret_cast<const char*>(buf), k);
    return static_cast<long>(k);
  }

 private:
  std::string* wire_;
  size_t budget_;
};

// Polls the driver's status until (status & mask) == want or timeoutMs pass; the final
// status. Between looks it waits on the door's descriptor, not a fixed sleep.
inline uint16_t StatusUntil(uint16_t port, uint16_t mask, uint16_t want, int timeoutMs = 5000) {
  const int64_t deadline = testing_support::RealMs() + timeoutMs;
  uint16_t s = plat::Fossil03Status(port);
  while ((s & mask) != want && testing_support::RealMs() < deadline) {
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
