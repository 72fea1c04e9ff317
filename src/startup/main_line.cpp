#include "startup/main_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "door/ansi.h"
#include "door/fossil_port.h"
#include "door/output.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/attach/attach.h"
#include "platform/terminal/console.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/integrity.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/stderr_text.h"
#include "platform/wait.h"
#include "services/error_handler.h"
#include "services/session_log.h"
#include "startup/banner.h"
#include "startup/control_file.h"
#include "startup/session.h"
#include "startup/session_close.h"
#include "sysop/status_bar.h"
#include "sysop/swap.h"
#include "userlist/list_browser.h"
#include "util/local_write.h"
#include "util/strings.h"

namespace {

// The descriptor a FOSSIL_COM<n> backend names as "fd:N", or -1: the sysop's console must
// not take standard input or output when they are the caller's line.
int ConfiguredCallerFd() {
  for (int n = 1; n <= 8; ++n) {
    std::string value = plat::GetEnv(("FOSSIL_COM" + std::to_string(n)).c_str());
    if (value.rfind("fd:", 0) != 0) continue;
    std::string digits = value.substr(3, value.find(',') == std::string::npos ? std::string::npos
                                                                               : value.find(',') - 3);
    int fd = StrToInt(digits);
    if (fd == 0 || fd == 1) return fd;
  }
  return -1;
}

// A status query's answer: the caller's name and the minutes left.
std::string SessionStatus() {
  using namespace ExitInfo;
  const int32_t left = static_cast<int32_t>(SessionRecord.Get(TimeLeft)) - SessionRecord.Get(TimeOn);
  return TrimRight(SessionRecord.Get(UserName)) + "\t" + IntToStr(left);
}

// The sysop's terminal can attach to the node from anywhere: the door listens from before
// the list starts to its end. Why it does not (another door, another user's socket, a
// file by the name) goes to the sysop's screen, standard error and the log.
void ListenForSysop() {
  plat::AttachStatus = SessionStatus;
  const std::string problem = plat::AttachListen(plat::HostPath(HomePath), NodeNumber);
  if (problem.empty()) return;
  LocalWriteLine("\xFE " + problem);
  LogLine(problem);
}

}  // namespace

void RunTimeSetup() {
  plat::ConsoleOpen(ConfiguredCallerFd());
  plat::StderrTextOpen();
  plat::LastResortHook = FinishConsole;
}

// A program file that cannot be read (an execute-only mode, no descriptor left) is not
// reported as infected: the sysop is told what stops the check, and the program ends as it
// does then. Only a mode that forbids reading is put down to the mode.
void CheckIntegrity() {
  plat::IntegrityResult check = plat::CheckIntegrity(plat::ProgramHostPath());
  if (check.status == plat::IntegrityStatus::Intact) return;
  if (check.status == plat::IntegrityStatus::NotPermitted || check.status == plat::IntegrityStatus::Unreadable) {
    LocalWriteLine("\xFE Cannot read the program file to check it: " + std::string(std::strerror(check.error)));
    if (check.status == plat::IntegrityStatus::NotPermitted)
      LocalWriteLine("\xFE " + plat::ProgramDosPath() + " needs read permission (for example mode 0755)");
  } else {
    LocalWriteLine("FiLE INFECTED BY A VIRUS OR A HACKER");
  }
  plat::Halt(0);
}

void SetDefaults() {
  DetectOs2();
  ScreenRows = static_cast<uint8_t>(plat::CurrentWindow().bottom);
  InstallErrorExitHandler();
  Config = SystemConfig;
  Constants = SystemConstants;
  HomePath = SystemPath;
  ApplyLocalDefaults();
  SliceValue = 1000;
  ProgramDir = ProgramDirectory();
  Config.Set(ConfigField::ScreenPath, ProgramDir);
  ScreenDir = ProgramDir;
}

namespace {

// The switch letter of a parameter, upper-cased; 0 for a parameter that is no switch.
char SwitchLetter(const std::string& p) {
  if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) return 0;
  return static_cast<char>(p[1] >= 'a' && p[1] <= 'z' ? p[1] - 32 : p[1]);
}

constexpr int32_t kHighestNode = 255;

}  // namespace

std::string NodeSwitchProblem() {
  std::string last;
  for (int i = 1; i <= plat::ParamCount(); ++i) {
    std::string p = plat::ParamStr(i);
    if (SwitchLetter(p) == 'N') last = p;
  }
  if (last.empty()) return "";
  const int32_t node = StrToInt(last.substr(2));
  if (node >= 1 && node <= kHighestNode) return "";
  return "vurirud: " + last + ": the node must be a number from 1 to " + std::to_string(kHighestNode);
}

// A node switch outside 1 to 255 never gets here: NodeSwitchProblem refused it first.
void ParseCommandLine() {
  LocalWriteLine(kVersionLine);
  LocalMode = false;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  for (int i = 1; i <= plat::ParamCount(); ++i) {
    std::string p = plat::ParamStr(i);
    const char letter = SwitchLetter(p);
    if (letter == 'L') LocalMode = true;
    if (letter == 'N') NodeNumber = static_cast<uint8_t>(std::clamp<int32_t>(StrToInt(p.substr(2)), 1, kHighestNode));
  }
  if (Os2Present) LocalWriteLine("\xFE OS/2 DETECTED");
}

void StartSession() {
  ReadExitInfo();
  Constants.Set(ConstantsField::SysopName, TrimRight(Constants.Get(ConstantsField::SysopName)));
  OpenSessionLog();
  LogLine(Os2Present ? "system.os: OS/2" : "system.os: DOS");
  OpenPort();
  SessionRecord.Set(ExitInfo::TimeOn, int32_t{0});
  SetIdleCountdown(static_cast<int16_t>(Config.Get(ConfigField::InactivityMinutes) * 60));
  // No key of a local session can come without a sysop terminal: it ends at once.
  if (LocalSession && !plat::ConsolePresent()) {
    LocalWriteLine("\xFE local session without a sysop terminal - closing");
    CloseSession();
  }
  ListenForSysop();
  plat::StderrTextPause(true);
  DrawStatusBar();
}

void ShowClosingBanner() {
  SendText("\x1b[0m");
  ClearScreen();
  CursorTo(1, 1);
  SendText(std::string(kVersionLine) + "\r\n");
  plat::SleepMs(1000);
}

void WriteBackSession() {
  using namespace ExitInfo;
  // What is left of the granted time; never a wrapped 16-bit value when the sysop lowered
  // the time below the minutes already used.
  int32_t left = static_cast<int32_t>(SessionRecord.Get(TimeLeft)) - SessionRecord.Get(TimeOn);
  SessionRecord.Set(TimeLeft, static_cast<uint16_t>(left < 0 ? 0 : left));
  if (!LocalSession) WriteExitInfo();
}

void CloseSession() {
  WriteBackSession();
  LogLine("Closing Session");
  plat::Window(1, 1, plat::kScreenCols, ScreenRows);
  plat::TextAttr = 7;
  plat::ClrScr();
  plat::Halt(0);
}

void StartUp() {
  ReadEzycomConfig();
  SwapInstall();
  SetDefaults();
  ParseCommandLine();
  ReadControlFile(kProgramName);
  StartSession();
}

void ShutDown() {
  ShowClosingBanner();
  if (!LocalSession && CarrierDetected()) WaitOutputDrained();
  CloseSession();
}

void MainLine() {
  RunTimeSetup();
  CheckIntegrity();
  StartUp();
  ListUsers();
  ShutDown();
}

void FinishConsole() {
  ShowLastResortMessage();
  plat::ConsoleRefresh();
  plat::ConsoleClose();
  plat::AttachClose();
}
