#include "platform/dos/exit_chain.h"

#include <dlfcn.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>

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

// Where a fault signal lands: the running step's jump buffer (none between steps). A fault
// unwinds the step by a jump, without destructors, as the run time's failure does.
sigjmp_buf* faultLanding = nullptr;
volatile sig_atomic_t faultTaken = 0;
volatile uint8_t faultCode = 0;
const void* volatile faultSite = nullptr;

// Runs one step; an end inside it (Halt, a new failure or a fault) replaces the exit code
// and stops only that step. Out of memory is the run time's heap overflow, 203.
void Guarded(void (*step)()) {
  sigjmp_buf landing;
  sigjmp_buf* const outer = faultLanding;
  if (sigsetjmp(landing, 1) != 0) {
    faultLanding = outer;
    ExitCode = faultCode;
    ErrorPending = true;
    ErrorAddr = ToFaultAddress(faultSite);
    return;
  }
  faultLanding = &landing;
  try {
    step();
  } catch (const ProgramEnd&) {
  } catch (const std::bad_alloc&) {
    ExitCode = 203;
    ErrorPending = true;
    ErrorAddr = {};
  }
  faultLanding = outer;
}

}  // namespace

bool LandFault(uint8_t code, const void* site) {
  if (faultLanding == nullptr || faultTaken) return false;
  faultTaken = 1;
  faultCode = code;
  faultSite = site;
  siglongjmp(*faultLanding, 1);
}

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
