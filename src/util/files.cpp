#include "util/files.h"

#include "platform/dos/dos_path.h"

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
