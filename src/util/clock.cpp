/*
 * Takes one local time reading for shared use; Now is all zero until the first ReadClock call.
 */
#include "util/clock.h"

#include "platform/dos/environment.h"

ClockReading Now;

void ReadClock() {
  plat::DateTime t = plat::LocalDateTime();
  Now = {t.year, t.month, t.day, t.hour, t.minute, t.second};
}
