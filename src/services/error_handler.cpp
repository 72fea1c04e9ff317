/*
 * Handles the end of a run. InstallErrorExitHandler puts ErrorExitHandler at the head of the exit
 * chain and keeps the previous head. For a non-zero exit code the handler appends a record to
 * error.tk and tells caller and sysop; whatever the code, it then releases the port, closes the
 * session log and prints the version line.
 */
#include "services/error_handler.h"

#include <array>
#include <string>
#include <utility>

#include "door/fossil_port.h"
#include "door/output.h"
#include "door/watch.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/stderr_text.h"
#include "services/session_log.h"
#include "startup/banner.h"
#include "startup/session.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/local_write.h"
#include "util/strings.h"

namespace {

plat::ExitHandler SavedExitHandler = nullptr;

struct CodeText {
  uint8_t code;
  const char* text;
};

constexpr std::array<CodeText, 12> kCodeTexts{{
    {1, "@ONLY RELOGIN"},
    {2, "@FILE NOT FOUND"},
    {3, "@PATH NOT FOUND"},
    {5, "@ACCESS ERROR (SHARE)"},
    {100, "@READ ERROR"},
    {101, "@WRITE ERROR"},
    {102, "@FILE HANDLE IS NIL"},
    {103, "@FILE NOT OPEN"},
    {104, "@DEVICE NOT OPENED FOR INPUT"},
    {105, "@DEVICE NOT OPENED FOR OUTPUT"},
    {200, "@DEVISION BY ZERO"},
    {202, "@STACK OVERFLOW"},
}};

// Equal neighbours fail too, so a code entered twice stops the build.
constexpr bool SortedByCode() {
  for (size_t i = 1; i < kCodeTexts.size(); ++i)
    if (kCodeTexts[i - 1].code >= kCodeTexts[i].code) return false;
  return true;
}
static_assert(SortedByCode());

std::string FailureLine() {
  // The text follows the number directly: code 2 gives CODE:2@FILE NOT FOUND, and a code without a
  // row ends at the number.
  return "> " + ZeroPad(Now.Day, 2) + "." + ZeroPad(Now.Month, 2) + "." + ZeroPad(Now.Year, 4) +
         "  " + ZeroPad(Now.Hour, 2) + ":" + ZeroPad(Now.Minute, 2) + ":" + ZeroPad(Now.Second, 2) +
         "  " + HexWord(plat::ErrorAddr.seg) + ":" + HexWord(plat::ErrorAddr.ofs) + " in " +
         plat::ProgramDosPath() + " CODE:" + IntToStr(plat::ExitCode) + ExitCodeText(plat::ExitCode);
}

// The line goes out in one write, whole or not at all (a full disk leaves the file as it
// was, and a file made for it is removed again).
void AppendFailureRecord() {
  std::string name = HomePath + "error.tk";
  plat::TextFile file;
  // Taken before the file is opened: a failed write may delete only a file made here, not one
  // holding earlier records.
  bool created = !FileExists(name);
  uint8_t rc = created ? plat::TextCreate(file, name) : plat::TextAppend(file, name);
  if (rc != 0) {
    ReportRefusal(name, plat::FileUse::Own);
    plat::RunError(rc);
  }
  rc = plat::TextWriteLine(file, FailureLine());
  uint8_t closeRc = plat::TextClose(file);
  if (rc == 0) rc = closeRc;
  if (rc != 0) {
    if (created) plat::DeleteFile(name);
    plat::RunError(rc);
  }
}

}  // namespace

std::string HexByte(uint8_t b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string HexWord(uint16_t w) {
  return HexByte(static_cast<uint8_t>(w >> 8)) + HexByte(static_cast<uint8_t>(w));
}

std::string ExitCodeText(uint8_t code) {
  for (const auto& row : kCodeTexts)
    if (row.code == code) return row.text;
  return "";
}

std::string LastResortMessage(uint8_t code, uint16_t seg, uint16_t ofs) {
  std::string digits = IntToStr(code);
  // A uint8_t has at most three digits, so the count cannot go below zero: 7 becomes 007.
  digits.insert(0, 3 - digits.size(), '0');
  return "RuNTiMe eRRoR " + digits + " aT " + HexWord(seg) + ":" + HexWord(ofs) + ".";
}

void ShowLastResortMessage() {
  if (!plat::ErrorPending) return;
  LocalWriteLine(LastResortMessage(plat::ExitCode, plat::ErrorAddr.seg, plat::ErrorAddr.ofs));
}

void InstallErrorExitHandler() {
  SavedExitHandler = plat::ExitProc;
  plat::ExitProc = ErrorExitHandler;
}

void ErrorExitHandler() {
  // Put back before the steps that can fail themselves, so such a failure does not enter this
  // handler again.
  plat::ExitProc = SavedExitHandler;
  plat::StderrTextPause(false);  // the session's screen is over
  if (plat::ExitCode != 0) {
    AppendFailureRecord();
    // Cleared only after the record is written; ShowLastResortMessage then prints nothing for a
    // failure already on file.
    plat::ErrorPending = false;
    plat::ErrorAddr = {};
    SendTextDrained("\r\n[SYS] RunTimeError occured - Please dial again and inform the SysOp\r\n");
    LocalWriteLine("[SYS] look into ERROR.TK for further details");
    Pause(200);
  }
  FossilDeinit();
  CloseSessionLog();
  LocalWriteLine(kVersionLine);
}
