// The door's globals for in-process tests: one reset between tests, running door code that
// may end the program, the command line, the local screen memory as text.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh local session: no driver, an empty session record (COM1), the configuration
// empty but for the inactivity limit (the countdown set to match), the keyboard and the
// screen emptied with the window over rows 1..23, the real calendar clock.
void ResetDoorState(uint8_t inactivityMinutes);

// Runs body; true when it ended the program (Halt unwinds as ProgramEnd).
bool EndsProgram(const std::function<void()>& body);
// Runs body; the exit code it ended the program with, 0 when it returned.
int ExitCodeOf(const std::function<void()>& body);

// The door's command line: the program's name, then args.
void SetArgs(const std::vector<std::string>& args);

// The characters of local screen row `row`, columns c1..c2, exactly as stored.
std::string LocalCells(int row, int c1, int c2);
// Row `row` without trailing blanks (and NULs).
std::string LocalRowText(int row);
// Each non-empty row without trailing blanks, then "\n".
std::string LocalScreenText();

}  // namespace testing_support
