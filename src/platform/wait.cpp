// Waiting without burning the CPU: one poll on the caller's line and the sysop's keyboard,
// bounded by the next turn of the wall clock's second, the caller's limit, a lone ESC's
// deadline, and while output is queued a short look-again interval.
#include "platform/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/attach/attach.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "platform/line/fossil.h"
#include "platform/line/fossil_wait.h"

namespace plat {
namespace {

// How often a wait looks at the line again while output is queued on it: nothing wakes a
// poll when the kernel's queue empties.
constexpr int kDrainLookMs = 4;

TestTime* testTime = nullptr;

// The end-request handler's pipe to the waits: its byte ends the wait in progress, or the
// next one, whenever the signal came (a flag alone is missed when it is set after the
// waiter looked at it and before its poll began).
int wakeFds[2] = {-1, -1};

int64_t ClockMs(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds until the wall clock's next second, on the clock the seconds are read from.
int MsToNextSecond() {
  const int64_t now = WallClockMs();
  return static_cast<int>(1000 - now % 1000);
}

}  // namespace

int64_t MonotonicMs() { return testTime ? testTime->MonotonicMs() : ClockMs(CLOCK_MONOTONIC); }

// CLOCK_REALTIME, not time(): time() reads a coarser clock that can still show the old
// second when a wait for the new one ends. faketime follows both.
int64_t WallClockMs() { return testTime ? testTime->WallClockMs() : ClockMs(CLOCK_REALTIME); }

void UseTestTime(TestTime* time) { testTime = time; }

namespace {

// Input the driver already holds does not end the wait: the door's key waits look at it
// before they wait, and a writer waiting for room must not spin on it. Without callerInput
// the line's input does not end it either (its room and a hang-up still do).
void Wait(int maxMs, bool callerInput) {
  const bool roomMade = FossilBeforeWait();
  ConsoleRefresh();

  int timeout = roomMade ? 0 : std::min(std::max(maxMs, 0), MsToNextSecond());
  // Keys that came in since the last wait are looked at before anything sleeps (a burst of
  // hot keys is acted on at once, not one a second).
  if (KbdNewKeysWaiting()) timeout = 0;
  if (FossilOutputQueued()) timeout = std::min(timeout, kDrainLookMs);
  const int64_t escDeadline = ConsolePendingEscDeadline();
  if (escDeadline > 0) timeout = static_cast<int>(std::clamp<int64_t>(escDeadline - MonotonicMs(), 0, timeout));
  // A connection announced from here on ends the poll (its signal writes the wake pipe)
  // and is taken in by the next key check.
  const bool attach = AttachBusy();
  if (const int64_t attachDeadline = attach ? AttachDeadline() : 0; attachDeadline > 0)
    timeout = static_cast<int>(std::clamp<int64_t>(attachDeadline - MonotonicMs(), 0, timeout));

  pollfd fds[4 + kAttachPollFds];
  nfds_t n = 0;
  int wakeSlot = -1;
  if (wakeFds[0] >= 0) {
    wakeSlot = static_cast<int>(n);
    fds[n++] = {wakeFds[0], POLLIN, 0};
  }
  int lineSlot = -1, consoleSlot = -1;
  if (const int fd = FossilPollFd(); fd >= 0) {
    lineSlot = static_cast<int>(n);
    const short events = FossilPollEvents();
    fds[n++] = {fd, callerInput ? events : static_cast<short>(events & ~POLLIN), 0};
  }
  if (const int fd = ConsoleInputFd(); fd >= 0) {
    consoleSlot = static_cast<int>(n);
    fds[n++] = {fd, POLLIN, 0};
  }
  // A frame the sysop's terminal has only taken in part: room for the rest ends the wait.
  if (const int fd = ConsoleOutputFd(); fd >= 0) fds[n++] = {fd, POLLOUT, 0};
  const nfds_t attachSlot = n;
  if (attach) n += AttachPollFds(fds + n);

  const int r = poll(n > 0 ? fds : nullptr, n, testTime ? 0 : timeout);
  if (r < 0) return;  // a signal: the caller looks at the carrier and the keys again
  if (wakeSlot >= 0 && fds[wakeSlot].revents) {
    // An end request: this wait ends (the caller looks at the carrier), the next sleeps.
    char taken[16];
    while (read(wakeFds[0], taken, sizeof taken) > 0) {
    }
  }
  if (r == 0 && testTime) testTime->Sleep(timeout);
  // Under test time the wait's time passes after the poll: its answer is not as of now.
  if (lineSlot >= 0) FossilNotePollResult(fds[lineSlot].events, fds[lineSlot].revents, !testTime);
  if (attach) AttachHandlePoll(fds + attachSlot, n - attachSlot);
  const bool keys = consoleSlot >= 0 && fds[consoleSlot].revents;
  // A lone ESC whose deadline passed is delivered as Escape by the read.
  if (keys || (escDeadline > 0 && MonotonicMs() >= escDeadline)) ConsoleReadInput();
}

}  // namespace

void OpenWaitWake() {
  if (wakeFds[0] < 0 && pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) wakeFds[0] = wakeFds[1] = -1;
}

void WakeWait() {
  if (wakeFds[1] < 0) return;
  const int saved = errno;  // the interrupted code may be about to look at it
  const ssize_t ignored = write(wakeFds[1], "", 1);  // a full pipe wakes the wait already
  (void)ignored;
  errno = saved;
}

void WaitForInput(int maxMs) { Wait(maxMs, true); }

void WaitForLocalInput(int maxMs) { Wait(maxMs, false); }

void SleepMs(unsigned ms) {
  FossilBeforeWait();
  ConsoleRefresh();
  if (testTime) {
    testTime->Sleep(static_cast<int>(ms));
    return;
  }
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace plat
