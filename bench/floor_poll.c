/* Floor of a program's start-up and of its idle memory: the plainest program that says it
   is up on descriptor 3 and then sits in poll() on that descriptor until it closes. */
#include <poll.h>
#include <unistd.h>

int main(void) {
  if (write(3, "up", 2) != 2) return 1;
  struct pollfd p = {3, POLLIN, 0};
  for (;;) {
    if (poll(&p, 1, 1000) > 0) {
      char c;
      if (read(3, &c, 1) <= 0) return 0;
    }
  }
}
