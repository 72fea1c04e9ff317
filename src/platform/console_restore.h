// The last-resort restore of the sysop's terminal, for the fatal-signal path.
#pragma once

namespace plat {

void ConsoleEmergencyRestore();

}  // namespace plat
