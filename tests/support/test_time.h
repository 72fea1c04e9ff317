// Time for in-process tests: the door's clocks read a virtual clock that only moves when
// the door sleeps or waits with nothing to do, so pauses and delays cost no real time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/wait.h"

namespace testing_support {

class VirtualTime : public plat::TestTime {
 public:
  // Starts at 12:30:15.000 local time on 6 May 2024 (the wall clock) and at 0 (monotonic).
  VirtualTime();
  int64_t MonotonicMs() override { return elapsedMs_; }
  int64_t WallClockMs() override { return startWallMs_ + elapsedMs_; }
  void Sleep(int ms) override;

  // What happens in the world while the door sleeps: action runs once the clock has
  // passed atMs (monotonic), inside the sleep that passes it.
  void At(int64_t atMs, std::function<void()> action) { events_.emplace(atMs, std::move(action)); }
  // Runs after every sleep (a caller who keeps reading, say).
  void EverySleep(std::function<void()> action) { everySleep_ = std::move(action); }
  // How far each sleep oversleeps (negative: wakes early), by turns: a sleep of ms moves
  // the clock by ms + jitter[k % size], never below 0.
  void Jitter(std::vector<int> jitter) { jitter_ = std::move(jitter); }

  int sleeps() const { return sleeps_; }
  int shortestSleepMs() const { return shortestMs_; }  // over every sleep so far
  int longestSleepMs() const { return longestMs_; }

 private:
  int64_t startWallMs_;
  int64_t elapsedMs_ = 0;
  int sleeps_ = 0;
  int shortestMs_ = INT32_MAX, longestMs_ = 0;
  std::multimap<int64_t, std::function<void()>> events_;
  std::vector<int> jitter_;
  std::function<void()> everySleep_;
};

// Puts the door on a virtual clock for the life of the object.
class OnVirtualTime {
 public:
  OnVirtualTime() { plat::UseTestTime(&time); }
  ~OnVirtualTime() { plat::UseTestTime(nullptr); }
  OnVirtualTime(const OnVirtualTime&) = delete;
  OnVirtualTime& operator=(const OnVirtualTime&) = delete;
  VirtualTime time;
};

}  // namespace testing_support
