// In-process door state for the input-side tests: a caller on a socketpair behind COM1,
// a fresh session record, the local keyboard and screen emptied.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <string_view>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "startup/session.h"

namespace door_test {

// The caller's end of a socketpair; the door's end is handed over as FOSSIL_COM<n>=fd:N.
class CallerLine {
 public:
  ~CallerLine() { Close(); }

  void Open(int comPort = 1) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_ = fds[0];
    caller_ = fds[1];
    env_ = "FOSSIL_COM" + std::to_string(comPort);
    setenv(env_.c_str(), ("fd:" + std::to_string(door_)).c_str(), 1);
  }

  void Send(std::string_view bytes) {
    ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads what arrives until done(received) holds, the peer closes, or timeoutMs pass.
  template <typename Done>
  std::string ReadUntil(Done done, int timeoutMs = 5000) {
    std::string got;
    int64_t deadline = plat::MonotonicMs() + timeoutMs;
    while (!done(got)) {
      int64_t left = deadline - plat::MonotonicMs();
      if (left <= 0) break;
      pollfd p{caller_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(caller_, buf, sizeof buf);
      if (n <= 0) {
        closedByDoor_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  std::string ReadBytes(size_t count, int timeoutMs = 5000) {
    return ReadUntil([count](const std::string& s) { return s.size() >= count; }, timeoutMs);
  }
  // Everything until the door's side goes away.
  std::string ReadToEnd(int timeoutMs = 5000) {
    return ReadUntil([](const std::string&) { return false; }, timeoutMs);
  }
  // What has arrived by now, without waiting.
  std::string Drain() { return ReadUntil([](const std::string&) { return false; }, 50); }

  bool closedByDoor() const { return closedByDoor_; }

  // The caller hangs up.
  void Hangup() {
    if (caller_ >= 0) close(caller_);
    caller_ = -1;
  }

  void Close() {
    Hangup();
    if (door_ >= 0) close(door_);
    door_ = -1;
    if (!env_.empty()) unsetenv(env_.c_str());
    env_.clear();
  }

 private:
  int door_ = -1, caller_ = -1;
  bool closedByDoor_ = false;
  std::string env_;
};

class DoorLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestClock(std::nullopt);
    FossilActive = false;
    FossilPort = 0;
    SessionRecord = {};
    Config = {};
    Config.Set(ConfigField::InactivityMinutes, uint8_t{5});
    LocalMode = false;
    LocalSession = true;
    ScreenRows = 25;
    NodeNumber = 1;
    IdleWarningShown = false;
    LastKeyChar = 0;
    LastKeyFresh = false;
    SetIdleCountdown(300);
    SessionRecord.Set(ExitInfo::ComPort, uint8_t{1});
    SessionRecord.Set(ExitInfo::BaudRate, uint16_t{2400});
    SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{100});
    plat::KbdClear();
    plat::ResetScreen();
    plat::Window(1, 1, plat::kScreenCols, 23);
  }

  void TearDown() override {
    FossilDeinit();
    line.Close();
    plat::KbdClear();
    plat::SetTestClock(std::nullopt);
  }

  // A remote session with the caller on COM1.
  void StartRemote() {
    line.Open();
    OpenPort();
    ASSERT_FALSE(LocalSession) << "the caller's line was not taken";
  }

  // The list's wait: slices until the watchers report input, bounded.
  bool AwaitInput(int timeoutMs = 5000) {
    int64_t deadline = plat::MonotonicMs() + timeoutMs;
    while (!WatchStep()) {
      if (plat::MonotonicMs() > deadline) return false;
      GiveSlice();
    }
    return true;
  }

  static std::string RowText(int row) {
    std::string s;
    for (int col = 1; col <= plat::kScreenCols; ++col) s += static_cast<char>(plat::CellChar(col, row));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }

  CallerLine line;
};

}  // namespace door_test
