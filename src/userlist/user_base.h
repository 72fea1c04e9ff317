// The Ezycom user base as the list reads it: USERS.BBS and USERSEXT.BBS, opened together
// read-only and shared, positioned and read in step by record number (0-based).
#pragma once
#include <cstdint>
#include <string_view>

#include "userlist/user_records.h"

// Opens both files (128- and 320-byte records) with OpenMode 40h. A failure is a run-time
// input/output failure.
void OpenUserBase(std::string_view usersName, std::string_view extName);
// Whole records of USERS.BBS; a partial record at the end does not count.
uint32_t UserBaseCount();
// Both files: the next read returns record n.
void SeekUserBase(uint32_t n);
// The next record of each file. A record that its file does not hold (USERSEXT.BBS is
// shorter than USERS.BBS, or the base shrank while the list runs) reads as all zero.
void ReadUserBase(UsersRecord& user, UsersExtRecord& ext);
// USERS.BBS alone, for the search: positioning, and the next records in the reader's
// buffer without a copy (at least one, at most `most`, valid until the next read), since
// the search looks at every record. EndUsersScan gives back the buffer a scan grew.
void SeekUsers(uint32_t n);
const uint8_t* NextUsersRun(uint32_t most, uint32_t& count);
void EndUsersScan();
// True when no record follows in USERS.BBS.
bool UsersAtEnd();
// The number of the record that the next read of USERS.BBS returns.
uint32_t UsersPosition();
void CloseUserBase();
