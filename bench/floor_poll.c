/* Floor of a program's start-up, of its idle memory and of its idle wake-ups: the plainest
   program that says it is up on descriptor 3 and then sits in poll() on that descriptor
   until it closes, waking once a second. Given a phase in milliseconds, it wakes when the
   wall clock's second is that far on (an idle door wakes as each second turns; a floor
   beside it on the same processor wakes apart from it). */
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const int phase = argc > 1 ? atoi(argv[1]) % 1000 : -1;
  if (write(3, "up", 2) != 2) return 1;
  struct pollfd p = {3, POLLIN, 0};
  for (;;) {
    int timeout = 1000;
    if (phase >= 0) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      timeout = (int)((1000 + phase - now.tv_nsec / 1000000) % 1000);
      if (timeout == 0) timeout = 1000;
    }
    if (poll(&p, 1, timeout) > 0) {
      char c;
      if (read(3, &c, 1) <= 0) return 0;
    }
  }
}
