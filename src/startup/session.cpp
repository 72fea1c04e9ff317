#include "startup/session.h"

#include "ezycom/config.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "util/files.h"
#include "util/strings.h"

SessionRecordImage SessionRecord;
uint8_t NodeNumber = 1;
bool LocalMode = false;
bool LocalSession = true;
uint8_t ScreenRows = 25;
std::string HomePath;
std::string ProgramDir;
std::string ScreenDir;
uint16_t SliceValue = 1000;

std::string ExitInfoName() { return "exitinfo." + IntToStr(NodeNumber); }

void ApplyLocalDefaults() {
  using namespace ExitInfo;
  SessionRecord.Set(UserName, Constants.Get(ConstantsField::SysopName));
  SessionRecord.Set(Handle, Constants.Get(ConstantsField::SysopAlias));
  SessionRecord.Set(SecurityLevel, uint16_t{60000});
  SessionRecord.Set(Location, Constants.Get(ConstantsField::SysopLocation));
  SessionRecord.Set(TimeLeft, uint16_t{100});
  Config.Set(ConfigField::InactivityMinutes, uint8_t{5});
}

void ReadExitInfo() {
  std::string name = SystemPath + ExitInfoName();
  if (!FileExists(name)) return;
  OpenMode = kOpenReadShared;
  plat::RecordFile file;
  // Read back under the rule it is written under: in a directory that others can write, no
  // other user's file or link stands in for the BBS's record.
  uint8_t rc = plat::OpenRecordFile(file, name, SessionRecordImage::kSize, OpenMode, plat::FileUse::Own);
  if (rc != 0) {
    ReportRefusal(name, plat::FileUse::Own);
    plat::RunError(rc);
  }
  rc = plat::ReadRecords(file, SessionRecord.data(), 1);
  if (rc != 0) plat::RunError(rc);
  plat::CloseRecordFile(file);
}

// The drop file is replaced whole, keeping what the BBS set up for it (a link, its mode and
// owner); a failure leaves the old record whole.
void WriteExitInfo() {
  std::string name = HomePath + ExitInfoName();
  uint8_t rc = plat::ReplaceFile(name, SessionRecord.data(), SessionRecordImage::kSize);
  if (rc != 0) {
    ReportRefusal(name, plat::FileUse::Own);
    plat::RunError(rc);
  }
}

std::string ProgramDirectory() {
  std::string path = plat::ProgramDosPath();
  size_t slash = path.rfind('\\');
  // Whole, never cut: a host directory has no DOS length limit.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
