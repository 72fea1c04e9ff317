// The calendar the door reads: worked out once a minute and counted on by the second, it
// must say what localtime says for every second, across minutes, hours and changes of the
// zone's offset, and when the clock is set back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/wait.h"

namespace {

class SetClock : public plat::TestTime {
 public:
  int64_t MonotonicMs() override { return 0; }
  int64_t WallClockMs() override { return wallMs; }
  void Sleep(int) override {}
  int64_t wallMs = 0;
};

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    plat::UseTestTime(&clock_);
  }
  void TearDown() override {
    plat::UseTestTime(nullptr);
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Every second from `from` on for `seconds`, in steps of `step` (negative: backwards).
  void ExpectLocaltimeFor(time_t from, int seconds, int step) {
    for (int i = 0; i < seconds; ++i) {
      const time_t t = from + static_cast<time_t>(i) * step;
      clock_.wallMs = static_cast<int64_t>(t) * 1000 + 999;
      std::tm tm{};
      localtime_r(&t, &tm);
      const plat::DateTime dt = plat::LocalDateTime();
      ASSERT_EQ(dt.year, tm.tm_year + 1900) << t;
      ASSERT_EQ(dt.month, tm.tm_mon + 1) << t;
      ASSERT_EQ(dt.day, tm.tm_mday) << t;
      ASSERT_EQ(dt.hour, tm.tm_hour) << t;
      ASSERT_EQ(dt.minute, tm.tm_min) << t;
      ASSERT_EQ(dt.second, tm.tm_sec) << t;
    }
  }
  SetClock clock_;

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(LocalTime, EverySecondIsWhatLocaltimeSays) {
  // Central European rules (no zone files needed): the spring change at 01:00 UTC on
  // 31 March 2024 and the autumn one at 01:00 UTC on 27 October; a zone whose offset has
  // seconds in it, so its minutes do not start on the epoch's.
  struct Case {
    const char* tz;
    time_t from;
    int seconds, step;
  };
  const std::vector<Case> cases = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800 - 150, 300, 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800 - 150, 300, 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800 + 150, 300, -1},  // the clock set back
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800 - 3 * 3600, 180, 61},
      {"XST-0:44:30", 1704067200 - 200, 400, 1},
      {"UTC0", 1704067199 - 59, 121, 1},  // across a year's end
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    SCOPED_TRACE(c.tz);
    ExpectLocaltimeFor(c.from, c.seconds, c.step);
  }
}

}  // namespace
