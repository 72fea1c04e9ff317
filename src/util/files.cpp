#include "util/files.h"

#include "platform/dos_path.h"

uint8_t OpenMode = 2;

uint8_t FileSearchResult(std::string_view name) {
  return plat::DirSearch(name.substr(0, 79)).dosError;
}

bool FileExists(std::string_view name) { return FileSearchResult(name) == 0; }
