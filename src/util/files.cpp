#include "util/files.h"

#include "platform/dos/dos_path.h"
#include "platform/terminal/stderr_text.h"
#include "util/local_write.h"

uint8_t OpenMode = 2;

uint8_t FileSearchResult(std::string_view name) {
  return plat::DirSearch(name).dosError;
}

bool FileExists(std::string_view name) { return FileSearchResult(name) == 0; }

std::string DirWithBackslash(std::string_view dir) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

std::string DirWithoutBackslash(std::string_view dir) {
  std::string out(dir);
  const bool driveRoot = out.size() == 3 && out[1] == ':';
  if (!out.empty() && out.back() == '\\' && !driveRoot) out.pop_back();
  return out;
}

void ReportRefusal(std::string_view name, plat::FileUse use) {
  const std::string why = plat::OpenRefusal(name, use);
  if (why.empty()) return;
  // The program ends on this failure: what the screen shows now is its end, which a door
  // without a sysop terminal writes on standard error (unless that is the caller's line).
  plat::StderrTextPause(false);
  LocalWriteLine("\xFE " + why);
}
