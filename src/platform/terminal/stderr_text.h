// Plain lines on standard error for a door that has no sysop terminal: what the local
// screen shows before and after a session, so a launcher's log says what went wrong.
#pragma once
#include <string_view>

namespace plat {

// Decides once, after the console is set up: on when the door has no sysop terminal and
// standard error is open and is none of the caller's lines (FOSSIL_COM<n> as "fd:N").
void StderrTextOpen();
// While a session runs, its screen (status bar and all) stays off standard error.
void StderrTextPause(bool paused);
// One message of the local screen in code page 437: it goes out as UTF-8 lines without
// control codes, one line for each of its line ends, and its last line ends with it.
void StderrText(std::string_view cp437);

}  // namespace plat
