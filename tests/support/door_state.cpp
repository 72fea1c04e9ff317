/*
 * Puts the door's global state into a known condition and lets a test run door code in its own
 * process. Door code ends the program by throwing ProgramEnd, which EndsProgram catches and
 * ExitCodeOf turns into a code. The Local functions read the screen memory back as text.
 */
#include "door_state.h"

#include "door/fossil_port.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"

namespace testing_support {

void ResetDoorState(uint8_t inactivityMinutes) {
  plat::SetTestClock(std::nullopt);
  FossilActive = false;
  FossilPort = 0;
  SessionRecord = {};
  SessionRecord.Set(ExitInfo::ComPort, uint8_t{1});
  Config = {};
  Config.Set(ConfigField::InactivityMinutes, inactivityMinutes);
  LocalMode = false;
  LocalSession = true;
  ScreenRows = 25;
  NodeNumber = 1;
  IdleWarningShown = false;
  LastKeyChar = 0;
  LastKeyFresh = false;
  // The countdown is in seconds: 5 minutes give 300, and the largest argument, 255, gives 15300,
  // which fits int16_t.
  SetIdleCountdown(static_cast<int16_t>(inactivityMinutes * 60));
  plat::KbdClear();
  plat::ResetScreen();
  plat::Window(1, 1, plat::kScreenCols, 23);
}

bool EndsProgram(const std::function<void()>& body) {
  try {
    body();
  } catch (const plat::ProgramEnd&) {
    return true;
  }
  return false;
}

int ExitCodeOf(const std::function<void()>& body) {
  // Cleared first so that a code left by an earlier body is not reported for this one.
  plat::ExitCode = 0;
  return EndsProgram(body) ? plat::ExitCode : 0;
}

void SetArgs(const std::vector<std::string>& args) {
  // Static, so the pointers handed to SetCommandLine stay valid after this function returns. The
  // next call replaces them.
  static std::vector<std::string> store;
  static std::vector<char*> argv;
  store = {"vurirud"};
  store.insert(store.end(), args.begin(), args.end());
  argv.clear();
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  plat::SetCommandLine(static_cast<int>(store.size()), argv.data());
}

std::string LocalCells(int row, int c1, int c2) {
  std::string s;
  for (int c = c1; c <= c2; ++c) s += static_cast<char>(plat::CellChar(c, row));
  return s;
}

std::string LocalRowText(int row) {
  std::string s = LocalCells(row, 1, plat::kScreenCols);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string LocalScreenText() {
  std::string out;
  for (int r = 1; r <= plat::kScreenRows; ++r)
    if (std::string row = LocalRowText(r); !row.empty()) out += row + "\n";
  return out;
}

}  // namespace testing_support
