// The program's end: Halt and run-time failures unwind to RunProgram, which runs the
// exit chain once, head first, and hands back the exit code.
#pragma once
#include <cstdint>

namespace plat {

// A failing call site as two 16-bit words (high word, low word) of its offset from the
// program's load address; 0000:0000 when not known.
struct FaultAddress {
  uint16_t seg = 0;
  uint16_t ofs = 0;
};

using ExitHandler = void (*)();

// Head of the exit chain. RunProgram clears it before calling a handler; a handler that
// wants the chain to go on puts the handler it saved back here.
extern ExitHandler ExitProc;
extern uint8_t ExitCode;
// A run-time failure that no handler has dealt with yet; its address is ErrorAddr.
extern bool ErrorPending;
extern FaultAddress ErrorAddr;

// Thrown by Halt and RunError; only RunProgram catches it.
struct ProgramEnd {};

[[noreturn]] void Halt(uint8_t code);
// A run-time failure with the caller of RunError as the fault address.
[[noreturn]] __attribute__((noinline)) void RunError(uint8_t code);
[[noreturn]] void RunErrorAt(uint8_t code, const void* site);
FaultAddress ToFaultAddress(const void* site);

// Called by RunProgram after the chain: the last-resort message and the console restore.
using FinalHook = void (*)();
extern FinalHook LastResortHook;

// Runs body, then the exit chain exactly once; returns the exit code.
int RunProgram(void (*body)());

// For a fault signal's handler: ends the step of RunProgram that is running (the body or
// one exit handler) as the run-time failure code at site, the faulting instruction. Does
// not return when it can; false when no step is running or a fault was already taken
// (the program must then end at once).
bool LandFault(uint8_t code, const void* site);

}  // namespace plat
