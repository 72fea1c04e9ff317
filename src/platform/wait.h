// Waiting without burning the CPU: the door's idle loops give up their slice here.
#pragma once
#include <cstdint>

namespace plat {

// Waits until the caller's line or the sysop's keyboard has input, the next clock second
// begins, or maxMs pass, whichever comes first. Draws the sysop's screen first.
void WaitForInput(int maxMs);
// Sleeps (the door's pauses and effect delays); draws the sysop's screen first.
void SleepMs(unsigned ms);
// Milliseconds on a monotonic clock.
int64_t MonotonicMs();

// Signals: SIGPIPE ignored, SIGINT/SIGQUIT ignored, SIGHUP/SIGTERM end the session as a
// lost carrier would. Fatal signals restore the sysop's terminal.
void InstallSignalHandlers();

}  // namespace plat
