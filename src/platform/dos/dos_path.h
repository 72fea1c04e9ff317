// DOS paths on the host: drive letters mapped by DOS_DRIVE_<L> (C: is / by default),
// "\" or "/" separators, each component looked up case-blind.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The host path for a DOS path; "" when its drive is not mapped. Existing components are
// found case-blind (an exact match first, else the case-blind match that sorts first);
// missing ones keep the spelling given.
std::string HostPath(std::string_view dosPath);

char CurrentDrive();             // "C"
std::string CurrentDirectory();  // "C:\BBS" (upper case, no trailing backslash but at the root)
// Missing drive: the current one; relative: against the current directory; "." and ".."
// removed; upper case.
std::string FullDosPath(std::string_view dosPath);
// The DOS form of a host path (for the program's own path): drive whose directory is the
// longest prefix, then the rest with backslashes, upper case.
std::string DosFormOfHostPath(std::string_view hostPath);
// A setting's path (EZY, PATH.ANS): one that begins with "/" is a host path and becomes its
// DOS form; anything else is a DOS path already and is returned as it is.
std::string DosPathOfSetting(std::string_view value);
// Changes the current directory; false when the path does not resolve to a directory.
bool ChangeDirectory(std::string_view dosPath);

struct SearchResult {
  bool found = false;
  uint8_t dosError = 0;  // 0 found, 2/18 nothing matched, 3 no such directory or drive
};
// Directory search with * and ? in the last component, every kind of entry counts.
SearchResult DirSearch(std::string_view pattern);

// Free bytes where a file of this name goes: statvfs of its directory, which may be a file
// system of its own anywhere below its drive's root; -1 when the name's drive (or the
// current one) is not mapped or the directory is not there.
int64_t DiskFree(std::string_view dosName);
// Tests may fix a drive's free space in process, for every name on it; nullopt goes back
// to statvfs.
void SetTestDiskFree(char drive, std::optional<int64_t> bytes);

}  // namespace plat
