// Text for the sysop alone: written on the local screen, never sent, never interpreted.
#pragma once
#include <cstdint>
#include <string_view>

// Sets the local foreground to Color (16 and above: blinking, Color mod 16), keeps the
// background, writes S at the cursor and a line end when NewLine.
void LocalWriteColor(std::string_view s, uint8_t color, bool newLine);
// The same in the current colour.
void LocalWriteLine(std::string_view s);
