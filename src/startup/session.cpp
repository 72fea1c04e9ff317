#include "startup/session.h"

#include "ezycom/config.h"
#include "platform/dos_file.h"
#include "platform/environment.h"
#include "platform/exit_chain.h"
#include "util/files.h"
#include "util/strings.h"

SessionRecordImage SessionRecord;
uint8_t NodeNumber = 1;
bool LocalMode = false;
bool LocalSession = true;
uint8_t ScreenRows = 25;
std::string HomePath;
std::string ProgramDir;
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
  uint8_t rc = plat::OpenRecordFile(file, name, SessionRecordImage::kSize, OpenMode);
  if (rc != 0) plat::RunError(rc);
  rc = plat::ReadRecords(file, SessionRecord.data(), 1);
  if (rc != 0) plat::RunError(rc);
  plat::CloseRecordFile(file);
}

// The drop file is replaced whole: a temporary file in the same directory is written and
// flushed, then renamed over the old one. On any failure the old file stays as it was.
void WriteExitInfo() {
  std::string name = HomePath + ExitInfoName();
  std::string temp = HomePath + ExitInfoName() + ".$$$";
  plat::RecordFile file;
  uint8_t rc = plat::CreateRecordFile(file, temp, SessionRecordImage::kSize);
  if (rc != 0) plat::RunError(rc);
  rc = plat::WriteRecords(file, SessionRecord.data(), 1);
  if (rc == 0) rc = plat::FlushFile(file);
  uint8_t closeRc = plat::CloseRecordFile(file);
  if (rc == 0) rc = closeRc;
  if (rc == 0) rc = plat::RenameFile(temp, name);
  if (rc != 0) {
    plat::DeleteFile(temp);
    plat::RunError(rc);
  }
}

std::string ProgramDirectory() {
  std::string path = plat::ProgramDosPath();
  size_t slash = path.rfind('\\');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return dir.substr(0, 79);
}
