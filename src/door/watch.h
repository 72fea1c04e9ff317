// Key input, timers and watchers: the one place where the door waits.
#pragma once
#include <cstdint>

// The navigation codes ReadNavKey returns.
enum NavCode : uint8_t {
  kNavNone = 0,
  kNavUp = 1,
  kNavDown = 2,
  kNavRight = 3,
  kNavLeft = 4,
  kNavEscape = 5,
  kNavEnter = 6,
  kNavSpace = 7,
  kNavHome = 8,
  kNavEnd = 9,
};

extern int16_t IdleSecondsLeft;
extern bool IdleWarningShown;
extern uint8_t SecondStamp;
extern uint8_t MinuteStamp;
extern char LastKeyChar;
// True when the last ReadNavKey read a new plain character into LastKeyChar.
extern bool LastKeyFresh;
extern bool Os2Present;

bool WatchStep();
// The caller's line is gone (or, in a local session, the BBS asked for the node or the
// sysop's terminal went): the watchers end the session at their next pass.
bool SessionLineGone();
uint8_t ReadNavKey();
char WaitKey();
bool PeekLocalKey();
bool ClockTick();
void SetIdleCountdown(int16_t seconds);
bool SecondChanged(uint8_t& stamp);
bool MinuteChanged(uint8_t& stamp);
void FlushInput();
void RedrawRemote();
void Pause(uint16_t ms);
void GiveSlice();
// Gives up slices until the watchers report input; they may end the session meanwhile.
void WatchForInput();
// GiveSlice for a loop that reads only the sysop's keys: the caller's type-ahead does not
// end it.
void GiveSliceToLocalKeys();
void Os2Sleep(uint16_t ms);
void DetectOs2();
