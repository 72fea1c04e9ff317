// Undoing the door's signal settings for a program it starts (the DOS shell): call in the
// child between fork and exec. Ignored signals would otherwise stay ignored in the shell.
#pragma once

namespace plat {

void DefaultSignalsForChild();

}  // namespace plat
