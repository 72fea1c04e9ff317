// The door's signal settings: nothing from the keyboard or a dead pipe ends it, a request
// to end comes through the carrier watch, a fault ends it as a run-time failure, and a
// crash leaves the sysop's terminal usable.
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/attach/attach_remove.h"
#include "platform/terminal/console_restore.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/program_exec.h"
#include "platform/line/fossil.h"
#include "platform/dos/signals.h"
#include "platform/wait.h"

namespace plat {
namespace {

// Faults of the program's own code: each ends it through the exit chain.
constexpr std::array<int, 4> kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The run time's codes: division by zero, stack overflow, and any other fault (the
// general protection fault, which has no text in the error table).
constexpr uint8_t kDivisionByZero = 200;
constexpr uint8_t kStackOverflow = 202;
constexpr uint8_t kOtherFault = 216;
// Nothing from the keyboard or a dead pipe ends the door; the stop signals would stop it for
// good (it has no job control of its own: a hang-up would then go unseen and the node stay
// held); a write beyond the file-size limit fails as a write (101) instead of killing it.
constexpr std::array<int, 7> kIgnoredSignals = {SIGPIPE, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ};
constexpr std::array<int, 2> kEndSignals = {SIGHUP, SIGTERM};
// How far below (and above) the stack's lowest address a fault still counts as the stack
// running out: the kernel keeps a gap of 256 pages below a stack.
constexpr uintptr_t kStackGuardBytes = 1 << 20;

// A stack of its own, so a stack overflow still reaches the handler.
alignas(16) char altStack[64 * 1024];

// The main stack's range, taken at installation (nothing to find out in a handler).
uintptr_t stackLow = 0;
uintptr_t stackHigh = 0;

void NoteStackRange() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    stackLow = reinterpret_cast<uintptr_t>(addr);
    stackHigh = stackLow + size;
  }
  pthread_attr_destroy(&attr);
}

// A fault address on the guard below the stack, or in the part of the stack's range that
// could not be mapped: the stack ran out.
bool OnStackGuard(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  return stackHigh != 0 && a + kStackGuardBytes >= stackLow && a < stackHigh;
}

// The faulting instruction, where the machine's context tells it.
const void* FaultSite(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

uint8_t FaultCode(int sig, const siginfo_t* info) {
  if (sig == SIGFPE) return kDivisionByZero;
  if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr && OnStackGuard(info->si_addr)) return kStackOverflow;
  return kOtherFault;
}

void Install(int sig, const struct sigaction& sa) { sigaction(sig, &sa, nullptr); }

// Gives the terminal back, removes the attach socket and ends the program with the signal's
// own default action.
void EndAtOnce(int sig) {
  ConsoleEmergencyRestore();
  AttachEmergencyRemove();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  Install(sig, sa);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal whose default action does not end the program
}

// SIGTERM (the BBS wants the node back) and a SIGHUP sent by a process end the session
// as a lost carrier does. A SIGHUP from the kernel's hang-up of a terminal decides
// nothing by itself: if the caller's line went, the carrier watch sees it on the line;
// if only the sysop's terminal went, the console sees its terminal gone.
// A program the sysop runs (the shell) is hung up first, so the door comes back to end.
void OnEndRequest(int sig, siginfo_t* info, void*) {
  if (sig == SIGHUP && info != nullptr && info->si_code == SI_KERNEL) return;
  FossilSignalHangup();
  HangUpProgram();
  WakeWait();
}

// Runs on the alternate stack. The first fault jumps back to the running step as a
// run-time failure; a fault while that failure is handled ends the program at once.
void OnFault(int sig, siginfo_t* info, void* context) {
  if (!LandFault(FaultCode(sig, info), FaultSite(context))) EndAtOnce(sig);
}

// An abort is a broken invariant (or the C library's own alarm, often from inside the
// heap): nothing more runs but the terminal's restore.
void OnAbort(int sig) { EndAtOnce(sig); }

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);

  // The end requests first, before anything that takes time (the stack's range is read from
  // /proc): a request from the BBS in the first moments finds its handler. It needs nothing
  // set up yet: without the wake pipe it only marks the line, and no wait runs so early.
  // No SA_RESTART: a wait in progress returns and the carrier is looked at again.
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = OnEndRequest;
  for (int sig : kEndSignals) Install(sig, sa);

  OpenWaitWake();
  NoteStackRange();
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);

  sa.sa_flags = 0;
  sa.sa_handler = SIG_IGN;
  for (int sig : kIgnoredSignals) Install(sig, sa);

  // The fault stays blocked while its handler runs: a fault inside the handler itself
  // ends the program by the kernel's hand.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sa.sa_sigaction = OnFault;
  for (int sig : kFaultSignals) Install(sig, sa);

  sa.sa_flags = SA_ONSTACK;
  sa.sa_handler = OnAbort;
  Install(SIGABRT, sa);

  // A mask inherited from the BBS could hold back the end requests (or hold them pending
  // since before the handlers were there): they are let through only now.
  sigset_t open;
  sigemptyset(&open);
  for (int sig : kEndSignals) sigaddset(&open, sig);
  for (int sig : kFaultSignals) sigaddset(&open, sig);
  sigprocmask(SIG_UNBLOCK, &open, nullptr);
}

void DefaultSignalsForChild() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int sig : kIgnoredSignals) Install(sig, sa);
  for (int sig : kEndSignals) Install(sig, sa);
  for (int sig : kFaultSignals) Install(sig, sa);
  Install(SIGABRT, sa);
}

}  // namespace plat
