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
// Local screen text in code page 437. A line goes out, as UTF-8 without control codes,
// when its line end is written.
void StderrText(std::string_view cp437);

}  // namespace plat
