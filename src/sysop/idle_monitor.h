// The last warning before an inactivity time-out: a heartbeat monitor drawn on both
// screens, the seconds left counting down, until a key brings the old screens back.
#pragma once
#include <cstdint>
#include <string>

// Where the sweep stands: the wave's height, the sweep's column and the beat's step.
struct MonitorSweep {
  uint8_t amplitude = 8;
  uint8_t column = 1;
  uint8_t phase = 0;
};

// Shows and animates the monitor until input arrives; the key is read and dropped. Does
// not return when the countdown runs out (the watchers end the session).
void IdleWarningScreen();
// The heartbeat trace's row offset from row 12 for a step of the beat.
int8_t BeatOffset(int8_t step);
// The bytes of one frame of the sweep: the eight trailing points of the wave and the beat
// with their colours, for the seconds now left.
std::string MonitorFrame(const MonitorSweep& sweep);
// The sweep one frame on: the beat's next step, the next column, a flatter wave after a
// full sweep.
void AdvanceSweep(MonitorSweep& sweep);
