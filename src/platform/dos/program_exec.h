// Load and execute (int 21h 4Bh) and terminate (4Ch) on this platform: a program started by
// fork and exec in the sysop's terminal while the door waits for it.
#pragma once
#include <cstdint>
#include <string_view>

namespace plat {

inline constexpr uint8_t kDosNotEnoughMemory = 8;
inline constexpr uint8_t kDosBadFormat = 11;

// What the execute needs, copied into the caller's resident memory before the heap is
// swapped out; running it touches nothing on the heap.
struct ExecBlock {
  char path[4096];     // host path of the program, NUL-terminated; empty: none
  char tail[128];      // the command tail's words, each NUL-terminated
  char* argv[65];      // the program, the words, nullptr
};

// The program as the door names it (a host path as it is, a DOS path through the drive
// mapping) and its command tail (cut to 126 characters, split at blanks).
void PrepareExec(ExecBlock& block, std::string_view program, std::string_view tail);

// Runs the prepared program with the door's environment and waits for it to end. With a
// sysop's terminal it runs there in its own process group in the foreground (its standard
// error too); without one, on /dev/null, in a process group of its own. No other descriptor
// of the door reaches it, the caller's line least of all. Signals the door ignores are
// default again in the program.
// Returns 0 when it ran, else the DOS error code (2, 3, 5, 8, 11).
uint8_t RunPrepared(ExecBlock& block);

// The end-request handler's part while a program runs (async-signal-safe): the program's
// process group gets SIGHUP (and SIGCONT, should it be stopped), then SIGKILL if it has not
// ended after a grace of two seconds; RunPrepared then returns as after any end. An end
// request that came before the program started hangs it up as soon as it runs.
void HangUpProgram();

// Ends the process at once with the code: no exit procedures, no buffers flushed.
[[noreturn]] void TerminateNow(uint8_t code);
// Deletes a file by its host path, without touching the heap (for the way out of a
// TerminateNow).
void RemoveHostFileNow(const char* hostPath);

}  // namespace plat
