// Whether a file exists (a DOS directory search) and the open mode of the next record file.
#pragma once
#include <cstdint>
#include <string_view>

// DOS access-and-sharing mode of the next record-file open; 40h = read only, deny none.
extern uint8_t OpenMode;
inline constexpr uint8_t kOpenReadShared = 0x40;

// True when a search for Name (its first 79 characters, * and ? allowed) finds any entry.
bool FileExists(std::string_view name);
// The same search's DOS result: 0 found, 2/18 no match, 3 no such directory.
uint8_t FileSearchResult(std::string_view name);
