/*
 * Stands in for real waiting: the constructor fixes a local start time, and Sleep only advances a
 * counter, then runs the events that have come due.
 */
#include "test_time.h"

#include <algorithm>
#include <ctime>

namespace testing_support {

VirtualTime::VirtualTime() {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 6;
  tm.tm_hour = 12;
  tm.tm_min = 30;
  tm.tm_sec = 15;
  tm.tm_isdst = -1;
  startWallMs_ = static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

void VirtualTime::Sleep(int ms) {
  shortestMs_ = std::min(shortestMs_, ms);
  longestMs_ = std::max(longestMs_, ms);
  int step = ms;
  if (!jitter_.empty()) step += jitter_[static_cast<size_t>(sleeps_) % jitter_.size()];
  ++sleeps_;
  elapsedMs_ += std::max(step, 0);
  // An event is taken out before it runs, so an action that sleeps itself does not run it again.
  while (!events_.empty() && events_.begin()->first <= elapsedMs_) {
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    action();
  }
  if (everySleep_) everySleep_();
}

}  // namespace testing_support
