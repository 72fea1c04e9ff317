#include "platform/exit_chain.h"

#include <dlfcn.h>
#include <link.h>

#include <new>

namespace plat {

ExitHandler ExitProc = nullptr;
uint8_t ExitCode = 0;
bool ErrorPending = false;
FaultAddress ErrorAddr{};
FinalHook LastResortHook = nullptr;

void Halt(uint8_t code) {
  ExitCode = code;
  throw ProgramEnd{};
}

FaultAddress ToFaultAddress(const void* site) {
  Dl_info info{};
  if (site == nullptr || dladdr(site, &info) == 0 || info.dli_fbase == nullptr) return {};
  auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(site) -
                                      reinterpret_cast<uintptr_t>(info.dli_fbase));
  return {static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF)};
}

void RunErrorAt(uint8_t code, const void* site) {
  ExitCode = code;
  ErrorPending = true;
  ErrorAddr = ToFaultAddress(site);
  throw ProgramEnd{};
}

void RunError(uint8_t code) { RunErrorAt(code, __builtin_return_address(0)); }

namespace {

// Runs one step; an end inside it (Halt or a new failure) replaces the exit code and stops
// only that step. Out of memory is the run time's heap overflow, 203.
template <typename F>
void Guarded(F step) {
  try {
    step();
  } catch (const ProgramEnd&) {
  } catch (const std::bad_alloc&) {
    ExitCode = 203;
    ErrorPending = true;
    ErrorAddr = {};
  }
}

}  // namespace

int RunProgram(void (*body)()) {
  Guarded(body);
  while (ExitProc != nullptr) {
    ExitHandler handler = ExitProc;
    ExitProc = nullptr;
    Guarded(handler);
  }
  if (LastResortHook != nullptr) Guarded(LastResortHook);
  return ExitCode;
}

}  // namespace plat
