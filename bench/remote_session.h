// An in-process remote session for the benchmarks: the door's end of a line behind COM1,
// the port opened as the start-up opens it, five minutes of inactivity allowed.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"

// True when the port opened and the session is remote.
inline bool StartRemoteSession(int doorFd) {
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(doorFd)).c_str(), 1);
  SessionRecord = {};
  Config = {};
  Config.Set(ConfigField::InactivityMinutes, uint8_t{5});
  SessionRecord.Set(ExitInfo::ComPort, uint8_t{1});
  SessionRecord.Set(ExitInfo::BaudRate, uint16_t{38400});
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{100});
  LocalMode = false;
  plat::ResetScreen();
  plat::Window(1, 1, plat::kScreenCols, 23);
  OpenPort();
  SetIdleCountdown(300);
  return !LocalSession;
}
