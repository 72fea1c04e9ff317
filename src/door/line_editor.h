// The line editor of the list's prompts and the wandering Enter prompt of the detail page.
// Both wait through WaitKey/WatchStep, so the watchers run while the caller types.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Editor styles: 10 flashes each typed character with short pauses and blanks the field on
// Enter; 50 flashes without pauses and leaves the typed text on screen.
inline constexpr uint8_t kEditSearch = 10;
inline constexpr uint8_t kEditNumber = 50;

// Edits one line in place at the cursor; returns the text when the caller presses Enter.
std::string EditLine(std::string_view initial, uint8_t maxLen, uint8_t style);
// Shows "(r0ck enter)" bouncing over the screen until Enter, then puts cursor and colour back.
void WaitEnterBounce();
