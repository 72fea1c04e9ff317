/* Floor of a key's answer: the plainest program that waits in poll() on descriptor 3 for a
   key and answers each with one write() of the given number of bytes (the last five of
   them stand where the door's record counter does, so the figure waits for the same
   marker). Says "up" first; ends when the line closes. */
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int size = argc > 1 ? atoi(argv[1]) : 64;
  static char reply[65536];
  static const char marker[] = "\x1b[16;67H    1";
  if (size < (int)sizeof marker || size > (int)sizeof reply) return 2;
  memset(reply, 'x', (size_t)size);
  memcpy(reply + size - (sizeof marker - 1), marker, sizeof marker - 1);
  if (write(3, "up", 2) != 2) return 1;
  struct pollfd p = {3, POLLIN, 0};
  char keys[64];
  for (;;) {
    if (poll(&p, 1, 1000) <= 0) continue;
    if (read(3, keys, sizeof keys) <= 0) return 0;
    if (write(3, reply, (size_t)size) != size) return 1;
  }
}
