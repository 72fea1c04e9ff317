// The door's signal settings: nothing from the keyboard or a dead pipe ends it, a request
// to end comes through the carrier watch, and a crash leaves the sysop's terminal usable.
#include <signal.h>

#include <array>
#include <cstring>

#include "platform/console_restore.h"
#include "platform/fossil.h"
#include "platform/signals.h"
#include "platform/wait.h"

namespace plat {
namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr std::array<int, 3> kIgnoredSignals = {SIGPIPE, SIGINT, SIGQUIT};

// A stack of its own, so a stack overflow still reaches the handler.
alignas(16) char altStack[64 * 1024];

// SIGTERM (the BBS wants the node back) and a SIGHUP sent by a process end the session
// as a lost carrier does. A SIGHUP from the kernel's hang-up of a terminal decides
// nothing by itself: if the caller's line went, the carrier watch sees it on the line;
// if only the sysop's terminal went, the console turns headless and the caller goes on.
void OnEndRequest(int sig, siginfo_t* info, void*) {
  if (sig == SIGHUP && info != nullptr && info->si_code == SI_KERNEL) return;
  FossilSignalHangup();
}

void OnFatal(int sig) {
  ConsoleEmergencyRestore();
  // The handler was reset to the default on entry: this ends the program as the signal
  // would have.
  raise(sig);
}

void Install(int sig, const struct sigaction& sa) { sigaction(sig, &sa, nullptr); }

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);

  sa.sa_handler = SIG_IGN;
  for (int sig : kIgnoredSignals) Install(sig, sa);

  // No SA_RESTART: a wait in progress returns and the carrier is looked at again.
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = OnEndRequest;
  Install(SIGHUP, sa);
  Install(SIGTERM, sa);

  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sa.sa_handler = OnFatal;
  for (int sig : kFatalSignals) Install(sig, sa);
}

void DefaultSignalsForChild() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int sig : kIgnoredSignals) Install(sig, sa);
  Install(SIGHUP, sa);
  Install(SIGTERM, sa);
  for (int sig : kFatalSignals) Install(sig, sa);
}

}  // namespace plat
