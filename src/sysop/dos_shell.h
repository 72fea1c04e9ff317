// The sysop's DOS shell (Alt-J): the door swapped out while COMSPEC runs.
#pragma once

void SysopShell();
