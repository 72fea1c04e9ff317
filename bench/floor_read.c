/* Floor of a scan of the user base: the file read front to back in 64 KB read()s. Prints
   the median time of the given number of scans in microseconds. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double NowUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  static char buf[65536];
  int runs = atoi(argv[2]);
  if (runs < 1 || runs > 1000) return 2;
  double times[1000];
  for (int i = 0; i < runs; ++i) {
    double t0 = NowUs();
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
    times[i] = NowUs() - t0;
  }
  qsort(times, (size_t)runs, sizeof times[0], Compare);
  printf("%.1f\n", times[runs / 2]);
  return 0;
}
