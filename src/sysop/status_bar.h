// The sysop's two-row status bar at the bottom of the local screen.
#pragma once
#include <cstdint>

extern uint8_t StatusPage;  // 0 (F1) .. 11 (F12)

void DrawStatusBar();
uint8_t CallerAge();
bool BitSet(uint8_t bit, uint8_t value);
