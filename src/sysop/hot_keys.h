// The sysop's hot keys: every local extended key is offered here, and the small widgets of
// the local screen they use.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Acts on the key (its BIOS scan code), redraws the status bar, and tells whether the key
// was one of the console's own.
bool HandleSysopKey(uint8_t scan);

// Lets the sysop edit Value in place at the local cursor (Width digit positions); Enter
// and Escape both end the edit with the number typed.
int32_t EditNumberLocal(int32_t value, uint8_t width, bool clearAfter);
// S without CR and NUL, cut or padded with Fill to Width.
std::string FitField(std::string_view s, char fill, uint8_t width);
// The local cursor on or off (the CRT's cursor-start register, bit 5).
void SetCursorVisible(bool visible);
int32_t MinInt32(int32_t a, int32_t b);
