// The shared clock reading.
#pragma once
#include <cstdint>

struct ClockReading {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// The last reading; only ReadClock writes it.
extern ClockReading Now;
void ReadClock();
