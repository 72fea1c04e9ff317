// The terminal/ wing is the sysop's terminal: the PC screen memory (screen), its drawing
// onto a terminal (render, terminal_output, cp437), the console that owns the terminal
// (console, console_suspend, console_restore), the BIOS keyboard (keyboard, key_decoder,
// key_queue_room), and plain text on standard error without a terminal (stderr_text).
//
// The sysop's terminal: the terminal the door runs in, in raw mode, showing the screen
// memory. Without a terminal the door runs headless and every call here does nothing.
#pragma once
#include <cstdint>
#include <string>

#include "platform/terminal/console_suspend.h"

namespace plat {

// Takes the terminal on standard input/output when both are terminals and neither is
// the caller's line (callerFd, or -1). Puts it in raw mode, checks its size, installs
// the restore on every way out. Returns false when the door runs headless.
bool ConsoleOpen(int callerFd);
// The terminal was taken and has gone away since (hung up, EIO, end of file).
bool ConsoleHungUp();
// A terminal too small for the screen (under 80 x 12): the message shown instead of it
// (empty if fine). One of 80 x 12 to 80 x 24 shows a window onto the screen.
std::string ConsoleSizeProblem();

// Draws what changed in the screen memory since the last drawing (cells, cursor, cursor
// switch, pending beeps). ConsoleRefresh draws now; ConsoleTick only when the last drawing
// is a few tens of milliseconds old.
void ConsoleRefresh();
void ConsoleTick();

// Restores the terminal (normal mode, cursor shown, attributes reset) with the last screen
// left visible. Safe to call more than once and from a signal handler's way out.
void ConsoleClose();

// Descriptor to poll for sysop keys; -1 when headless or the terminal went away.
int ConsoleInputFd();
// A sysop key can still come: from the door's terminal or from an attached one.
bool SysopKeysPossible();
// Descriptor to poll for room while a frame is still going out to the terminal (the next
// drawing sends the rest); -1 otherwise.
int ConsoleOutputFd();
// Reads what the terminal sent and feeds the key decoder (non-blocking). When the
// terminal goes away (EIO, end of file) the console turns headless.
void ConsoleReadInput();
// A lone ESC waiting in the decoder: the time (ms, monotonic) by which it is given up
// as a plain Escape; 0 when none waits.
int64_t ConsolePendingEscDeadline();

}  // namespace plat
