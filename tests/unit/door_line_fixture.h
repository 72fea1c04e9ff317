// In-process door state for the input-side tests: a caller on a socketpair behind COM1,
// a fresh session record, the local keyboard and screen emptied.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/dos/environment.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "startup/session.h"
#include "caller_line.h"
#include "door_state.h"
#include "real_clock.h"
#include "test_time.h"

namespace door_test {

using CallerLine = testing_support::CallerLine;

class DoorLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetDoorState(5);
    SessionRecord.Set(ExitInfo::BaudRate, uint16_t{2400});
    SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{100});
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
    const int64_t deadline = testing_support::RealMs() + timeoutMs;
    while (!WatchStep()) {
      if (testing_support::RealMs() > deadline) return false;
      GiveSlice();
    }
    return true;
  }

  static std::string RowText(int row) { return testing_support::LocalRowText(row); }

  CallerLine line;
  // The door's sleeps and idle waits cost no real time.
  testing_support::OnVirtualTime virtualTime;
};

}  // namespace door_test
