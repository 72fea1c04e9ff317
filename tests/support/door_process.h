// The real door binary in a child process: the sysop's terminal on a pty (80 x 25,
// rendered with libvterm) and the caller on a socketpair or a pty as descriptor 3, or on
// the door's standard input and output (FOSSIL_COM1=fd:0, no sysop terminal then).
#pragma once
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "term_view.h"

namespace testing_support {

enum class CallerLine {
  None,
  Socket,
  Pty,
  StdioPipes,  // standard input and output are two pipes to the caller
  StdioPty,    // standard input, output and error are the caller's terminal
};

struct DoorOptions {
  std::string binary;                // default: the built vurirud
  std::vector<std::string> args;     // after the program name
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) ours
  std::string cwd;                   // working directory of the door
  CallerLine caller = CallerLine::None;
  bool telnet = false;               // FOSSIL_COM1=fd:3,telnet
  int doorSendBuffer = 0;            // SO_SNDBUF of the door's end of a socket; 0: the kernel's
  bool sysopTerminal = true;         // a pty as stdin/stdout/stderr; else /dev/null
  std::string stderrFile;            // without a sysop terminal: standard error to this file
  std::string faketime;              // e.g. "+0 x20": run under faketime
};

class DoorProcess {
 public:
  DoorProcess() = default;
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  bool Start(const DoorOptions& options);

  // The caller's side.
  void SendCaller(std::string_view bytes);
  const std::string& CallerBytes();  // everything received so far
  TermView& CallerScreen();          // the same rendered as a CP437 ANSI terminal
  bool WaitCaller(const std::function<bool(const std::string&)>& done, int timeoutMs);
  bool WaitCallerText(std::string_view needle, int timeoutMs);
  void CloseCaller();
  int callerFd() const { return callerFd_; }
  int sysopFd() const { return sysopFd_; }  // the sysop pty's master, or -1

  // The sysop's terminal.
  void SendSysop(std::string_view bytes);
  const std::string& SysopBytes();
  TermView& SysopScreen();
  bool WaitSysop(const std::function<bool(const TermView&)>& done, int timeoutMs);
  bool WaitSysopText(std::string_view needle, int timeoutMs);
  // The sysop's terminal hangs up (its pty master closes).
  void CloseSysop();
  // The sysop's terminal stops reading (what the door sends it stays unread), or reads again.
  void StallSysop(bool stalled = true) { sysopStalled_ = stalled; }

  // Waits for the door to end: its exit code, or -1 on time-out (the door is killed).
  int Wait(int timeoutMs);
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  void Pump(int timeoutMs);  // reads what both sides have, for at most timeoutMs

  pid_t pid_ = -1;
  int exitCode_ = -1;
  int callerFd_ = -1;     // what the caller reads (and writes, but for two pipes)
  int callerOutFd_ = -1;  // the pipe the caller writes to the door's standard input
  int sysopFd_ = -1;
  bool sysopStalled_ = false;
  std::string callerBytes_, sysopBytes_;
  std::unique_ptr<TermView> callerView_, sysopView_;
  size_t callerFed_ = 0;
};

}  // namespace testing_support
