#include "sysop/dos_shell.h"

// The shell is not built yet: Alt-J only redraws the status bar, which the hot-key
// dispatcher does after every key.
void SysopShell() {}
