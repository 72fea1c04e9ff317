// Both files stay open while the list runs and are read through record readers: a page is
// one read of each file, a search a few large reads of USERS.BBS. The number of users is
// taken at the open; a record that a file no longer holds (the base shrank while the list
// runs, or USERSEXT.BBS is shorter) reads as all zero.
#include "userlist/user_base.h"

#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/exit_chain.h"
#include "util/files.h"

namespace {

plat::RecordReader users;
plat::RecordReader ext;
uint32_t usersCount = 0;

void Check(uint8_t code) {
  if (code != 0) plat::RunError(code);
}

}  // namespace

void OpenUserBase(std::string_view usersName, std::string_view extName) {
  // Opening a file that is still open reopens it, as DOS's reset does; a list abandoned by
  // the watchers leaves both open.
  OpenMode = kOpenReadShared;
  Check(plat::ReaderOpen(users, usersName, UsersRecord::kSize, OpenMode));
  OpenMode = kOpenReadShared;
  Check(plat::ReaderOpen(ext, extName, UsersExtRecord::kSize, OpenMode));
  Check(plat::RecordCount(users.file, usersCount));
}

uint32_t UserBaseCount() { return usersCount; }

void SeekUsers(uint32_t n) { plat::ReaderSeek(users, n); }

void SeekUserBase(uint32_t n) {
  plat::ReaderSeek(users, n);
  plat::ReaderSeek(ext, n);
}

const uint8_t* NextUsersRun(uint32_t most, uint32_t& count) {
  const uint8_t* records = nullptr;
  Check(plat::ReaderNextRun(users, most, records, count));
  return records;
}

void EndUsersScan() { plat::ReaderRelease(users); }

void ReadUserBase(UsersRecord& user, UsersExtRecord& record) {
  Check(plat::ReaderRead(users, user.data()));
  Check(plat::ReaderRead(ext, record.data()));
}

bool UsersAtEnd() { return users.next >= usersCount; }

uint32_t UsersPosition() { return users.next; }

void CloseUserBase() {
  Check(plat::ReaderClose(users));
  Check(plat::ReaderClose(ext));
}
