// Whether a file exists (a DOS directory search) and the open mode of the next record file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_file.h"

// DOS access-and-sharing mode of the next record-file open; 40h = read only, deny none.
extern uint8_t OpenMode;
inline constexpr uint8_t kOpenReadShared = 0x40;

// True when a search for Name (* and ? allowed) finds any entry. The whole name counts: a
// file is looked for under the same name it is opened by.
bool FileExists(std::string_view name);
// The same search's DOS result: 0 found, 2/18 no match, 3 no such directory.
uint8_t FileSearchResult(std::string_view name);

// A host directory in DOS form with one trailing backslash; never cut, unlike AddBackslash.
std::string DirWithBackslash(std::string_view dir);
// The same without its trailing backslash, to change to; never cut, unlike RemoveBackslash.
// A drive's root keeps its backslash ("C:" alone would name the drive's current directory).
std::string DirWithoutBackslash(std::string_view dir);

// After a failed open of name: when the rule for directories that others can write refused
// it, the sysop is told which file and whose (on the local screen, and on standard error
// for a door without a sysop terminal). Every such failure ends the program.
void ReportRefusal(std::string_view name, plat::FileUse use);
