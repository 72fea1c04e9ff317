#include "ezycom/config.h"

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "util/files.h"
#include "util/local_write.h"
#include "util/strings.h"

std::string SystemPath;
uint8_t TaskNumber = 1;
SystemConfigImage SystemConfig;
SystemConstantsImage SystemConstants;
SystemConfigImage Config;
SystemConstantsImage Constants;
uint8_t LocalDirectVideo = 1;
uint8_t LocalSnowCheck = 0;

uint8_t ClampTask(int32_t value) {
  auto low = static_cast<uint8_t>(value & 0xFF);
  if (low == 0) return 1;
  if (low > 250) return 250;
  return low;
}

std::string EzyFileName(const std::string& base) {
  std::string perTask = SystemPath + base + "." + IntToStr(TaskNumber);
  if (FileExists(perTask)) return perTask;
  std::string local = base + ".EZY";
  if (FileExists(local)) return local;
  return SystemPath + base + ".EZY";
}

namespace {

void Say(std::string_view line) { LocalWriteColor(line, 7, true); }

void SayNotFound(std::string_view what) {
  Say(std::string("\xFE ") + std::string(what) + " not found");
  Say("\xFE Use CONFIG.EXE to Create it");
  Say("\xFE Won't use EZYCOM");
}

// Opens a shared Ezycom file and reads its one record. A sharing conflict is waited out in
// steps of 500 ms; any other failure (a permission error included) ends the program.
template <size_t N>
void ReadSharedRecord(const std::string& name, RecordImage<N>& image) {
  plat::RecordFile file;
  for (;;) {
    uint8_t rc = plat::OpenRecordFile(file, name, N, OpenMode);
    if (rc == 0) break;
    if (rc != plat::kDosSharingViolation) plat::RunError(rc);
    plat::SleepMs(500);
  }
  uint8_t rc = plat::ReadRecords(file, image.data(), 1);
  if (rc != 0) plat::RunError(rc);
  plat::CloseRecordFile(file);
}

}  // namespace

void ReadEzycomConfig() {
  plat::TextAttr = 7;
  LocalDirectVideo = 1;
  LocalSnowCheck = 0;

  // A host path ("/srv/ezy") is a host path whatever the current drive is.
  SystemPath = plat::DosPathOfSetting(plat::GetEnv("EZY"));
  if (SystemPath.empty()) SystemPath = plat::CurrentDirectory();
  // The full path is never cut: every file of the system directory is found, opened and
  // written under the same whole name.
  SystemPath = DirWithBackslash(plat::FullDosPath(SystemPath));

  TaskNumber = 1;
  std::string task = plat::GetEnv("TASK");
  if (!task.empty()) TaskNumber = ClampTask(StrToInt(task));
  for (int i = 1; i <= plat::ParamCount(); ++i) {
    std::string p = plat::ParamStr(i);
    if (p.size() >= 2 && (p[0] == '/' || p[0] == '-') && (p[1] == 'N' || p[1] == 'n'))
      TaskNumber = ClampTask(StrToInt(p.substr(2)));
  }

  std::string configName = EzyFileName("CONFIG");
  uint8_t search = FileSearchResult(configName);
  if (search != 0) {
    if (search == plat::kDosPathNotFound) {
      Say("\xFE System Path Invalid.");
      Say("\xFE Please Change EZY Environment Variable.");
    }
    SayNotFound("CONFIG.EZY");
    return;
  }
  if (!FileExists(SystemPath + "CONSTANT.EZY")) {
    SayNotFound("CONSTANT.EZY");
    return;
  }
  OpenMode = kOpenReadShared;
  ReadSharedRecord(SystemPath + "CONSTANT.EZY", SystemConstants);
  OpenMode = kOpenReadShared;
  ReadSharedRecord(configName, SystemConfig);
  LocalSnowCheck = SystemConfig.Get(ConfigField::SnowCheck);
  LocalDirectVideo = SystemConfig.Get(ConfigField::DirectVideo);
}
