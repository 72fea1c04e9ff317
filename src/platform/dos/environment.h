// The DOS process environment: variables, command line, the program's own path, the DOS
// version call, the clock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// Takes the program's path and the parameters once, at start-up. The parameters are the
// arguments joined by blanks and split at blanks, as DOS splits a command tail.
void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int index);  // 1..ParamCount; 0 is the program's path in DOS form

// A variable's value, "" when unset. COMSPEC always has a value: SHELL, else /bin/sh.
std::string GetEnv(const char* name);

std::string ProgramHostPath();  // the real path of the executable, as it was at start-up
std::string ProgramDosPath();   // the same in DOS form

struct DosVersionInfo {
  uint8_t major = 7;
  uint8_t minor = 10;
};
DosVersionInfo DosVersion();  // DOS_VERSION as major.minor, default 7.10

struct DateTime {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Local time of day; tests may set a clock of their own in process.
DateTime LocalDateTime();
void SetTestClock(std::optional<DateTime> clock);

// Free heap the process can still use, in bytes.
int64_t FreeHeapBytes();

}  // namespace plat
