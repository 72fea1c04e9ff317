// Running a program from the attached terminal, for the DOS machine's program execution:
// the program gets a pty of its own, relayed to the terminal that the door lent it.
#pragma once

namespace plat {

// Runs the program on a new terminal relayed to the lent one: its size is the attached
// terminal's, its keys and output go through. Returns the descriptor of the pty's slave
// side for the program (the caller forks and waits), or -1 when no terminal is lent.
// Nothing from AttachShellBegin to AttachShellEnd uses the heap.
int AttachShellBegin();
// Relays until the program's pid ends; returns its wait status.
int AttachShellRelay(int pid);
void AttachShellEnd();

}  // namespace plat
