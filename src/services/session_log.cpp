/*
 * Keeps the node's session log as one open text file, to which LogLine adds time-stamped lines.
 * OpenSessionLog must run first; a failed write, flush or close becomes a run-time error.
 */
#include "services/session_log.h"

#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/exit_chain.h"
#include "startup/session.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/local_write.h"
#include "util/strings.h"

namespace {
plat::TextFile sessionLog;
bool logOpen = false;

void WriteOrFail(std::string_view line) {
  uint8_t rc = plat::TextWriteLine(sessionLog, line);
  // Entries reach the file at once, so a failure is seen where it happens.
  if (rc == 0) rc = plat::TextFlush(sessionLog);
  if (rc != 0) plat::RunError(rc);
}
}  // namespace

bool SessionLogOpen() { return logOpen; }

void OpenSessionLog() {
  std::string name = HomePath + "TKLOG." + IntToStr(NodeNumber);
  uint8_t rc = FileExists(name) ? plat::TextAppend(sessionLog, name) : plat::TextCreate(sessionLog, name);
  if (rc != 0) {
    ReportRefusal(name, plat::FileUse::Own);
    FatalLocal("couldn't create logfile: " + name);
  }
  // Set before the first write, so that if that write fails CloseSessionLog still closes the file.
  logOpen = true;
  ReadClock();
  WriteOrFail("_ __ __ __ DATE: " + IntToStr(Now.Day) + "." + IntToStr(Now.Month) + "." +
              IntToStr(Now.Year));
  LogLine("Starting Session [NODE:" + ZeroPad(NodeNumber, 3) + "]");
}

void LogLine(std::string_view text) {
  ReadClock();
  std::string line = "> " + ZeroPad(Now.Hour, 2) + ":" + ZeroPad(Now.Minute, 2) + ":" +
                     ZeroPad(Now.Second, 2) + " " + std::string(text);
  WriteOrFail(Cut255(line));
}

void FatalLocal(std::string_view msg) {
  LocalWriteColor("\xFE " + std::string(msg), 4, true);
  // Code 0 keeps ErrorExitHandler from adding an error.tk record.
  plat::Halt(0);
}

void CloseSessionLog() {
  if (!logOpen) return;
  // Cleared before the close, so a further call returns at once even when the close fails.
  logOpen = false;
  uint8_t rc = plat::TextClose(sessionLog);
  if (rc != 0) plat::RunError(rc);
}
