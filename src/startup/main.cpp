// vurirud: the BBS door's program entry.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/wait.h"
#include "startup/attach_command.h"
#include "startup/banner.h"
#include "startup/main_line.h"

namespace {

constexpr char kUsage[] = R"(usage: vurirud [/L] [/N<node>]
       vurirud --attach [/N<node>] [--force]
       vurirud --nodes
       vurirud --help | --version

The Ezycom user list door: one session for the caller on the node's line.

switches ("/" or "-", any case):
  /L          a local session: the port is never opened
  /N<node>    the node (and Ezycom task) number, 1 to 255; default 1

the sysop's terminal for a running door (same user or root only):
  --attach    shows node <node>'s local screen in this terminal and takes its keys as
              the door's own (status bar, hot keys, Alt-J shell); detach with Ctrl-] then
              d. One terminal at a time; --force takes the node over from another.
              Every door listens on vurirud.<node>.sock in the system directory.
  --nodes     lists the nodes with a running door: caller, time left, attached or not

environment:
  EZY                  the Ezycom system directory (default: the current directory)
  TASK                 the task number, for CONFIG.<task>
  COMSPEC              the sysop's shell
  FOSSIL_COM1..8       the caller's line behind COM n: fd:N (an inherited socket, pty or
                       tty; fd:0 is standard input/output) or a serial device path, then
                       ,telnet (speak telnet) and ,utf8 (UTF-8 to a terminal that does not
                       show code page 437), in any order
  DOS_DRIVE_C..Z       the host directory a DOS drive letter stands for (C: is /)
  EMS_KB               expanded memory for the shell, in KB (default 4096)
  DOS_VERSION          the DOS version reported, major.minor (default 7.10)

files (in the system directory unless the configuration names another):
  exitinfo.<node>              the drop file, read at start, written back after a call
  CONFIG.EZY, CONFIG.<task>    the Ezycom configuration; CONSTANT.EZY
  USERS.BBS, USERSEXT.BBS      the user base, read only
  pelvor.ctl                   section [VURIRUD], PATH.ANS: where the screens are
  TKUL.ANS, TKULV.ANS          the screens, beside the program by default
  TKLOG.<node>, error.tk       the session log and the run-time error record
)";

}  // namespace

int main(int argc, char** argv) {
  // First of all: a SIGTERM or SIGHUP from the BBS in the first moments must find its
  // handler, not end the door by the default action.
  plat::InstallSignalHandlers();
  // Answered before anything else runs: no file is read or written.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts(kVersionLine);
      return 0;
    }
  }
  plat::SetCommandLine(argc, argv);
  // A node that would name another node's files (or none) is refused before any is touched.
  if (const std::string problem = NodeSwitchProblem(); !problem.empty()) {
    std::fputs((problem + "\n").c_str(), stderr);
    return 1;
  }
  if (const int code = RunAttachCommand(argc, argv); code >= 0) return code;
  return plat::RunProgram(MainLine);
}
