// Waiting without burning the CPU: one poll on the caller's line and the sysop's keyboard,
// bounded by the next turn of the clock's second, the caller's limit and a lone ESC's
// deadline.
#include "platform/wait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/console.h"
#include "platform/fossil.h"
#include "platform/fossil_wait.h"

namespace plat {
namespace {

// Milliseconds until the wall clock's next second. The door's clock is the wall clock
// (time()), so this follows faketime too.
int MsToNextSecond() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int ms = 1000 - static_cast<int>(now.tv_nsec / 1000000);
  return std::clamp(ms, 1, 1000);
}

}  // namespace

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WaitForInput(int maxMs) {
  ConsoleRefresh();
  if (FossilHoldsInput()) return;

  int timeout = std::min(std::max(maxMs, 0), MsToNextSecond());
  const int64_t escDeadline = ConsolePendingEscDeadline();
  if (escDeadline > 0) timeout = static_cast<int>(std::clamp<int64_t>(escDeadline - MonotonicMs(), 0, timeout));

  pollfd fds[2];
  nfds_t n = 0;
  int lineSlot = -1, consoleSlot = -1;
  if (const int fd = FossilPollFd(); fd >= 0) {
    lineSlot = static_cast<int>(n);
    fds[n++] = {fd, FossilPollEvents(), 0};
  }
  if (const int fd = ConsoleInputFd(); fd >= 0) {
    consoleSlot = static_cast<int>(n);
    fds[n++] = {fd, POLLIN, 0};
  }

  const int r = poll(n > 0 ? fds : nullptr, n, timeout);
  if (r < 0) return;  // a signal: the caller looks at the carrier and the keys again
  if (lineSlot >= 0 && fds[lineSlot].revents) FossilNotePollResult(fds[lineSlot].revents);
  const bool keys = consoleSlot >= 0 && fds[consoleSlot].revents;
  // A lone ESC whose deadline passed is delivered as Escape by the read.
  if (keys || (escDeadline > 0 && MonotonicMs() >= escDeadline)) ConsoleReadInput();
}

void SleepMs(unsigned ms) {
  ConsoleRefresh();
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace plat
