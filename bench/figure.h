// Helpers of the figure programs: medians, spawning the floors, the line each figure
// prints (the door's figure, the floor's, their ratio and the target).
#pragma once
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace figure {

inline double NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first line a command prints, as a number; -1 when it prints none.
inline double CommandNumber(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double value = -1;
  if (std::fscanf(p, "%lf", &value) != 1) value = -1;
  pclose(p);
  return value;
}

// One row of the figures table: what, the door's figure, the floor's, the ratio, the target.
inline void Row(const char* what, double door, double floor, const char* unit, const char* target) {
  std::printf("| %s | %.2f %s | %.2f %s | %.2fx | %s |\n", what, door, unit, floor, unit,
              floor > 0 ? door / floor : 0.0, target);
}

}  // namespace figure
