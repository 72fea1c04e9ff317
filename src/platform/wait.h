// Waiting without burning the CPU: the door's idle loops give up their slice here. The
// door's clocks are read here too, so in-process tests can put time on a clock of their own.
#pragma once
#include <cstdint>

namespace plat {

// Waits until the caller's line or the sysop's keyboard has input, the next second of the
// wall clock begins, or maxMs pass, whichever comes first; while output is still queued on
// the line it looks again every few milliseconds, so a drain wait ends as the queue empties.
// Hands the caller's pending output to the line and draws the sysop's screen first. Keys
// that came into the keyboard queue since the last wait end it at once.
void WaitForInput(int maxMs);
// The same wait for the sysop's keyboard alone (the door's terminal or an attached one): the
// caller's input, held or arriving, does not end it, so a loop that reads only local keys
// sleeps while the caller types ahead. Room on the line and a hang-up still end it.
void WaitForLocalInput(int maxMs);
// The end-request handler's way to end the wait in progress, or the next one if none is
// (WakeWait is async-signal-safe). OpenWaitWake comes first, before the handler can run.
void OpenWaitWake();
void WakeWait();
// Sleeps (the door's pauses and effect delays); hands the caller's pending output to the
// line and draws the sysop's screen first, so a timed effect keeps its timing.
void SleepMs(unsigned ms);
// Milliseconds on a monotonic clock.
int64_t MonotonicMs();
// Milliseconds since the epoch on the wall clock: the calendar, and every second the door
// counts, are read from it, and the wait's deadline for the next second is taken on it.
int64_t WallClockMs();

// A clock for in-process tests. While one is set, MonotonicMs and WallClockMs read it,
// SleepMs calls Sleep instead of sleeping, and a WaitForInput that finds nothing ready
// calls Sleep with what it would have waited.
class TestTime {
 public:
  virtual ~TestTime() = default;
  virtual int64_t MonotonicMs() = 0;
  virtual int64_t WallClockMs() = 0;
  virtual void Sleep(int ms) = 0;
};
// nullptr: the real clocks again.
void UseTestTime(TestTime* time);

// Signals: SIGPIPE, SIGINT, SIGQUIT, the stop signals (SIGTSTP, SIGTTIN, SIGTTOU) and
// SIGXFSZ ignored; SIGHUP/SIGTERM end the session as a lost carrier would (a program the
// sysop runs is hung up first), and are the first handlers in place. SIGSEGV, SIGBUS, SIGFPE
// and SIGILL end the program as run-time failures through the exit chain; SIGABRT, and a
// fault while that end runs, restore the sysop's terminal and end it at once. Called first
// thing in main; unblocks the signals it handles.
void InstallSignalHandlers();

}  // namespace plat
