// Both files stay open while the list runs; their record counts are taken at the open, so
// "at end" and the short extension file need no system call per record.
#include "userlist/user_base.h"

#include <string>

#include "platform/dos_file.h"
#include "platform/exit_chain.h"
#include "util/files.h"

namespace {

plat::RecordFile usersFile;
plat::RecordFile extFile;
uint32_t usersCount = 0;
uint32_t extCount = 0;
uint32_t usersNext = 0;  // the record the next read of each file returns
uint32_t extNext = 0;

void Check(uint8_t code) {
  if (code != 0) plat::RunError(code);
}

}  // namespace

void OpenUserBase(std::string_view usersName, std::string_view extName) {
  // Opening a file that is still open reopens it, as DOS's reset does; a list abandoned by
  // the watchers leaves both open.
  if (usersFile.fd >= 0) plat::CloseRecordFile(usersFile);
  if (extFile.fd >= 0) plat::CloseRecordFile(extFile);
  OpenMode = kOpenReadShared;
  Check(plat::OpenRecordFile(usersFile, usersName, UsersRecord::kSize, OpenMode));
  OpenMode = kOpenReadShared;
  Check(plat::OpenRecordFile(extFile, extName, UsersExtRecord::kSize, OpenMode));
  Check(plat::RecordCount(usersFile, usersCount));
  Check(plat::RecordCount(extFile, extCount));
  usersNext = 0;
  extNext = 0;
}

uint32_t UserBaseCount() { return usersCount; }

void SeekUsers(uint32_t n) {
  Check(plat::SeekRecord(usersFile, n));
  usersNext = n;
}

void SeekUserBase(uint32_t n) {
  SeekUsers(n);
  // Past the end of a short extension file there is nothing to position on.
  if (n <= extCount) Check(plat::SeekRecord(extFile, n));
  extNext = n;
}

void ReadUsers(UsersRecord& user) {
  Check(plat::ReadRecords(usersFile, user.data(), 1));
  ++usersNext;
}

void ReadUserBase(UsersRecord& user, UsersExtRecord& ext) {
  ReadUsers(user);
  if (extNext < extCount) {
    Check(plat::ReadRecords(extFile, ext.data(), 1));
  } else {
    ext = UsersExtRecord{};
  }
  ++extNext;
}

bool UsersAtEnd() { return usersNext >= usersCount; }

uint32_t UsersPosition() { return usersNext; }

void CloseUserBase() {
  if (usersFile.fd >= 0) Check(plat::CloseRecordFile(usersFile));
  if (extFile.fd >= 0) Check(plat::CloseRecordFile(extFile));
}
