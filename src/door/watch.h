// Key input, timers and watchers: the one place where the door waits.
#pragma once
#include <cstdint>

extern int16_t IdleSecondsLeft;
extern bool IdleWarningShown;
extern uint8_t SecondStamp;
extern uint8_t MinuteStamp;
extern char LastKeyChar;
// True when the last ReadNavKey read a new plain character into LastKeyChar.
extern bool LastKeyFresh;
extern bool Os2Present;

bool WatchStep();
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
void Os2Sleep(uint16_t ms);
void DetectOs2();
