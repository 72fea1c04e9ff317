#include "sysop/hot_keys.h"

#include "sysop/status_bar.h"

// No hot key acts yet: every key is left to the readers, and the bar is redrawn as after
// every key the sysop presses.
bool HandleSysopKey(uint8_t /*scan*/) {
  DrawStatusBar();
  return false;
}
