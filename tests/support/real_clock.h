// The test's own clock: real time, whatever clock the door code runs on in process.
#pragma once
#include <time.h>

#include <cstdint>

namespace testing_support {

inline int64_t RealMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace testing_support
