// Lending the sysop's terminal to a program the door starts (the DOS shell).
#pragma once

namespace plat {

// The door holds a terminal for the sysop (taken by ConsoleOpen and not gone since).
bool ConsolePresent();
// Gives the terminal back in its normal mode, the door's screen left visible and the
// cursor at the start of the PC cursor's row. Nothing is drawn and no key is read until
// ConsoleResume.
void ConsoleSuspend();
// Takes the terminal back in raw mode and redraws the whole screen.
void ConsoleResume();

}  // namespace plat
