// The sysop's DOS shell (Alt-J): the door swapped out while COMSPEC runs in the sysop's
// terminal, then the same session again.
#pragma once

void SysopShell();
