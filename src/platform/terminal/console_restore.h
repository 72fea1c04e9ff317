// The last-resort restore of the sysop's terminal, for the fatal-signal path.
#pragma once

namespace plat {

// Async-signal-safe: writes the saved terminal settings back and resets colours, autowrap
// and the cursor, leaving the last screen visible. Does nothing when the console holds no
// terminal; runs at most once per ConsoleOpen.
void ConsoleEmergencyRestore();

}  // namespace plat
