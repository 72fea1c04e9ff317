// The DOS shell's swap module: its link in the exit chain.
#pragma once

void SwapInstall();
void SwapExitHandler();
