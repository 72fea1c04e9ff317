#include "platform/dos/dos_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_path.h"
#include "platform/dos/open_rule.h"

namespace plat {

uint8_t DosCodeFromErrno(int err, bool forWrite) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:  // a FIFO without a reader, a device without its driver: not a file
    case ETXTBSY:
    case EEXIST:
      return kDosAccessDenied;
    case EBADF:
      return kDosFileNotOpen;
    // No room, no inode, no quota, a read-only file system: the write failed.
    case ENOSPC:
    case EDQUOT:
    case EROFS:
      return kDosWriteError;
    default:
      return forWrite ? kDosWriteError : kDosReadError;
  }
}

namespace {

// Every file the door opens must be a regular file. The open never blocks (a FIFO or a
// device in a file's place would hold the door deaf to the caller's hang-up) and never
// takes a terminal as the controlling one; anything but a regular file is refused as a
// directory in that place is (5). Links are followed as the rule for directories others may
// write allows (open_rule.h), and the file is opened where they end without following
// another; a file that is to be cut is cut only once it has been found fit to take.
int OpenHost(std::string_view dosName, int flags, uint8_t& error, mode_t perms = 0666,
             FileUse use = FileUse::Read) {
  std::string host = HostPath(dosName);
  if (host.empty()) {
    error = kDosPathNotFound;
    return -1;
  }
  if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0) use = FileUse::Own;
  // A create that takes no existing file follows no link either: nothing there is taken.
  OpenVerdict verdict;
  if ((flags & O_EXCL) != 0)
    verdict.path = host;
  else
    verdict = JudgeOpen(host, use);
  if (!verdict.allowed) {
    error = kDosAccessDenied;
    return -1;
  }
  const std::string& path = verdict.path;
  const bool truncate = (flags & O_TRUNC) != 0;
  int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, perms);
  if (fd < 0) {
    error = DosCodeFromErrno(errno);
    // DOS tells a missing directory (3) from a missing file (2).
    if (error == kDosFileNotFound) {
      std::string parent = path.substr(0, path.rfind('/'));
      struct stat dirStat{};
      if (!parent.empty() && (stat(parent.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)))
        error = kDosPathNotFound;
    }
    return -1;
  }
  // A directory opens on Linux for reading; DOS refuses it, and so every other kind.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !MayTake(verdict, st, use)) {
    ::close(fd);
    error = kDosAccessDenied;
    return -1;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    error = DosCodeFromErrno(errno, true);
    ::close(fd);
    return -1;
  }
  // Regular files ignore O_NONBLOCK; clear it all the same, so nothing depends on that.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  error = 0;
  return fd;
}

uint8_t WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosCodeFromErrno(errno, true);
    }
    if (n == 0) return kDosWriteError;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

uint8_t OpenRecordFile(RecordFile& f, std::string_view dosName, uint32_t recordSize, uint8_t mode,
                       FileUse use) {
  int access = mode & 0x07;
  int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  uint8_t error = 0;
  f.fd = OpenHost(dosName, flags, error, 0666, use);
  f.recordSize = recordSize ? recordSize : 1;
  return error;
}

uint8_t CreateRecordFile(RecordFile& f, std::string_view dosName, uint32_t recordSize) {
  uint8_t error = 0;
  f.fd = OpenHost(dosName, O_RDWR | O_CREAT | O_TRUNC, error);
  f.recordSize = recordSize ? recordSize : 1;
  return error;
}

// Create new (5Bh): never an existing file, nor through a link placed where it would be.
uint8_t CreateNewRecordFile(RecordFile& f, std::string_view dosName, uint32_t recordSize) {
  uint8_t error = 0;
  f.fd = OpenHost(dosName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, error, 0600);
  f.recordSize = recordSize ? recordSize : 1;
  return error;
}

uint8_t ReadRecords(RecordFile& f, void* buf, uint32_t count) {
  if (f.fd < 0) return kDosFileNotOpen;
  size_t want = static_cast<size_t>(count) * f.recordSize;
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(f.fd, p + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosCodeFromErrno(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < want) {
    // Leave the position after the last whole record, as a short read does.
    ::lseek(f.fd, -static_cast<off_t>(got % f.recordSize), SEEK_CUR);
    return kDosReadError;
  }
  return 0;
}

uint8_t WriteRecords(RecordFile& f, const void* buf, uint32_t count) {
  if (f.fd < 0) return kDosFileNotOpen;
  return WriteAll(f.fd, static_cast<const char*>(buf), static_cast<size_t>(count) * f.recordSize);
}

uint8_t SeekRecord(RecordFile& f, uint32_t record) {
  if (f.fd < 0) return kDosFileNotOpen;
  if (::lseek(f.fd, static_cast<off_t>(record) * f.recordSize, SEEK_SET) < 0)
    return DosCodeFromErrno(errno);
  return 0;
}

uint8_t RecordCount(const RecordFile& f, uint32_t& count) {
  if (f.fd < 0) return kDosFileNotOpen;
  struct stat st{};
  if (fstat(f.fd, &st) != 0) return DosCodeFromErrno(errno);
  uint64_t records = static_cast<uint64_t>(st.st_size) / f.recordSize;
  count = records > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(records);
  return 0;
}

uint8_t RecordPosition(const RecordFile& f, uint32_t& position) {
  if (f.fd < 0) return kDosFileNotOpen;
  off_t at = ::lseek(f.fd, 0, SEEK_CUR);
  if (at < 0) return DosCodeFromErrno(errno);
  position = static_cast<uint32_t>(static_cast<uint64_t>(at) / f.recordSize);
  return 0;
}

uint8_t FlushFile(RecordFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  if (::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) return DosCodeFromErrno(errno, true);
  return 0;
}

uint8_t ReserveSpace(RecordFile& f, uint64_t bytes) {
  if (f.fd < 0) return kDosFileNotOpen;
  if (bytes == 0) return 0;
  const int err = ::posix_fallocate(f.fd, 0, static_cast<off_t>(bytes));
  if (err == 0 || err == EOPNOTSUPP || err == ENOSYS) return 0;
  return DosCodeFromErrno(err, true);
}

namespace {
constexpr size_t kReaderFirstRecords = 16;  // after a positioning: a list page's worth
}  // namespace

uint8_t ReaderOpen(RecordReader& r, std::string_view dosName, uint32_t recordSize, uint8_t mode) {
  ReaderClose(r);
  uint8_t e = OpenRecordFile(r.file, dosName, recordSize, mode);
  ReaderSeek(r, 0);
  return e;
}

void ReaderSeek(RecordReader& r, uint32_t record) {
  r.next = record;
  r.blockRecords = 0;
  r.fillRecords = 0;
  ReaderRelease(r);
}

void ReaderRelease(RecordReader& r) {
  if (r.block != nullptr && r.grown) ::madvise(r.block, kReaderMaxBlock, MADV_DONTNEED);
  r.grown = false;
}

uint8_t ReaderNext(RecordReader& r, const uint8_t*& record) {
  if (r.file.fd < 0) return kDosFileNotOpen;
  const uint32_t size = r.file.recordSize;
  if (size > kReaderMaxBlock) return kDosReadError;
  if (r.next < r.blockStart || r.next >= r.blockStart + r.blockRecords) {
    if (r.block == nullptr) {
      void* m = ::mmap(nullptr, kReaderMaxBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) return kDosReadError;
      r.block = static_cast<char*>(m);
    }
    // Each fill in a row asks for twice the records of the one before.
    size_t most = kReaderMaxBlock / size;
    size_t first = std::min(most, kReaderFirstRecords);
    bool follows = r.blockRecords > 0 && r.next == r.blockStart + r.blockRecords;
    r.fillRecords = follows ? std::min(most, r.fillRecords * 2) : first;
    if (r.fillRecords > first) r.grown = true;
    size_t want = r.fillRecords * size;
    off_t at = static_cast<off_t>(r.next) * size;
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(r.file.fd, r.block + got, want - got, at + static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return DosCodeFromErrno(errno);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    r.blockStart = r.next;
    r.blockRecords = static_cast<uint32_t>(got / size);
    if (r.blockRecords == 0) {
      // Past the file's end as it is now.
      std::memset(r.block, 0, size);
      record = reinterpret_cast<const uint8_t*>(r.block);
      ++r.next;
      r.fillRecords = 0;
      return 0;
    }
  }
  record = reinterpret_cast<const uint8_t*>(r.block) + static_cast<size_t>(r.next - r.blockStart) * size;
  ++r.next;
  return 0;
}

uint8_t ReaderNextRun(RecordReader& r, uint32_t most, const uint8_t*& records, uint32_t& count) {
  uint8_t e = ReaderNext(r, records);
  if (e != 0) return e;
  // The records of the block after this one; a zero record past the end stands alone.
  uint64_t inBlock = r.blockRecords > 0 && r.next <= r.blockStart + r.blockRecords
                         ? r.blockStart + r.blockRecords - r.next
                         : 0;
  count = static_cast<uint32_t>(std::min<uint64_t>(inBlock, most > 0 ? most - 1 : 0)) + 1;
  r.next += count - 1;
  return 0;
}

uint8_t ReaderRead(RecordReader& r, void* record) {
  const uint8_t* at = nullptr;
  uint8_t e = ReaderNext(r, at);
  if (e == 0) std::memcpy(record, at, r.file.recordSize);
  return e;
}

uint8_t ReaderClose(RecordReader& r) {
  if (r.block != nullptr) ::munmap(r.block, kReaderMaxBlock);
  r.block = nullptr;
  r.blockRecords = 0;
  r.grown = false;
  return r.file.fd >= 0 ? CloseRecordFile(r.file) : 0;
}

uint8_t CloseRecordFile(RecordFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  int rc = ::close(f.fd);
  f.fd = -1;
  return rc == 0 ? 0 : DosCodeFromErrno(errno, true);
}

namespace {

uint8_t RewriteInPlace(const OpenVerdict& verdict, const char* data, size_t size) {
  int fd = ::open(verdict.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return DosCodeFromErrno(errno, true);
  struct stat st{};
  uint8_t e = (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && MayTake(verdict, st, FileUse::Own)) ? 0 : kDosAccessDenied;
  if (e == 0) e = WriteAll(fd, data, size);
  if (e == 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) e = DosCodeFromErrno(errno, true);
  if (e == 0 && ::fsync(fd) != 0) e = DosCodeFromErrno(errno, true);
  if (::close(fd) != 0 && e == 0) e = DosCodeFromErrno(errno, true);
  return e;
}

}  // namespace

uint8_t ReplaceFile(std::string_view dosName, const void* bytes, size_t size) {
  std::string host = HostPath(dosName);
  if (host.empty()) return kDosPathNotFound;
  const OpenVerdict verdict = JudgeOpen(host, FileUse::Own);
  if (!verdict.allowed) return kDosAccessDenied;
  const std::string& target = verdict.path;
  const char* data = static_cast<const char*>(bytes);
  // The file as it is judged is the one whose mode and owner the new file takes.
  struct stat old{};
  bool exists = ::lstat(target.c_str(), &old) == 0;
  if (exists && (!S_ISREG(old.st_mode) || !MayTake(verdict, old, FileUse::Own))) return kDosAccessDenied;
  std::string dir = target.substr(0, target.rfind('/') + 1);
  std::string temp = (dir.empty() ? std::string("./") : dir) + "." + target.substr(dir.size()) + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A directory the door may not write to, with a file it may: the file is rewritten in
    // place, as a truncate and write would.
    if (exists && (err == EACCES || err == EPERM) && ::access(target.c_str(), W_OK) == 0)
      return RewriteInPlace(verdict, data, size);
    return DosCodeFromErrno(err, true);
  }
  mode_t mode = 0666;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  uint8_t e = WriteAll(fd, data, size);
  if (e == 0 && ::fchmod(fd, mode) != 0) e = DosCodeFromErrno(errno, true);
  // The owner is kept where the door may give the file away (as root); otherwise the new
  // file is the door's, with the old mode.
  if (e == 0 && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)::fchown(fd, old.st_uid, old.st_gid);
  // On the disk before it takes the old file's name: a crash then leaves the old record or
  // the new one whole, never an empty file under the name.
  if (e == 0 && ::fsync(fd) != 0) e = DosCodeFromErrno(errno, true);
  if (::close(fd) != 0 && e == 0) e = DosCodeFromErrno(errno, true);
  if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = DosCodeFromErrno(errno, true);
  if (e != 0) {
    ::unlink(temp.c_str());
    return e;
  }
  int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

uint8_t DeleteFile(std::string_view dosName) {
  std::string host = HostPath(dosName);
  if (host.empty()) return kDosPathNotFound;
  return ::unlink(host.c_str()) == 0 ? 0 : DosCodeFromErrno(errno);
}

uint8_t RenameFile(std::string_view fromDos, std::string_view toDos) {
  std::string from = HostPath(fromDos), to = HostPath(toDos);
  if (from.empty() || to.empty()) return kDosPathNotFound;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : DosCodeFromErrno(errno, true);
}

uint8_t TextOpenRead(TextFile& f, std::string_view dosName) {
  uint8_t error = 0;
  f = TextFile{};
  f.fd = OpenHost(dosName, O_RDONLY, error);
  return error;
}

uint8_t TextCreate(TextFile& f, std::string_view dosName) {
  uint8_t error = 0;
  f = TextFile{};
  f.fd = OpenHost(dosName, O_WRONLY | O_CREAT | O_TRUNC, error);
  f.output = true;
  return error;
}

uint8_t TextAppend(TextFile& f, std::string_view dosName) {
  uint8_t error = 0;
  f = TextFile{};
  f.fd = OpenHost(dosName, O_RDWR, error);
  if (error) return error;
  f.output = true;
  off_t size = ::lseek(f.fd, 0, SEEK_END);
  off_t from = size > 128 ? size - 128 : 0;
  char tail[128];
  ssize_t n = ::pread(f.fd, tail, static_cast<size_t>(size - from), from);
  off_t at = size;
  for (ssize_t i = 0; i < n; ++i) {
    if (tail[i] == 26) {
      at = from + i;
      break;
    }
  }
  if (at < size && ::ftruncate(f.fd, at) != 0) return DosCodeFromErrno(errno, true);
  ::lseek(f.fd, at, SEEK_SET);
  return 0;
}

bool TextReadLine(TextFile& f, std::string& line, uint8_t& error) {
  error = 0;
  line.clear();
  if (f.fd < 0) {
    error = kDosFileNotOpen;
    return false;
  }
  if (f.atEnd && f.pos >= f.buffer.size()) return false;
  bool any = false, cut = false;
  for (;;) {
    if (f.pos >= f.buffer.size()) {
      if (f.atEnd) return any;
      char chunk[4096];
      ssize_t n = ::read(f.fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = DosCodeFromErrno(errno);
        return false;
      }
      f.buffer.assign(chunk, static_cast<size_t>(n));
      f.pos = 0;
      if (n == 0) {
        f.atEnd = true;
        return any;
      }
    }
    char c = f.buffer[f.pos];
    if (c == 26) {
      f.atEnd = true;
      f.buffer.clear();
      f.pos = 0;
      return any;
    }
    ++f.pos;
    any = true;
    if (c == '\n') return true;
    if (c == '\r') {
      // CR LF or a lone CR both end the line; peek for the LF.
      if (f.pos >= f.buffer.size() && !f.atEnd) {
        char next;
        ssize_t n = ::read(f.fd, &next, 1);
        if (n == 1) f.buffer.assign(1, next), f.pos = 0;
      }
      if (f.pos < f.buffer.size() && f.buffer[f.pos] == '\n') ++f.pos;
      return true;
    }
    if (line.size() < 255)
      line += c;
    else
      cut = true;
  }
  (void)cut;
}

uint8_t TextWrite(TextFile& f, std::string_view text) {
  if (f.fd < 0 || !f.output) return kDosFileNotOpen;
  f.buffer.append(text);
  if (f.buffer.size() >= 4096) return TextFlush(f);
  return 0;
}

uint8_t TextWriteLine(TextFile& f, std::string_view text) {
  uint8_t e = TextWrite(f, text);
  return e ? e : TextWrite(f, "\r\n");
}

// What is buffered goes out whole or not at all: after a failed write (a full disk) the
// file is cut back to where this write began, so no half line is left behind.
uint8_t TextFlush(TextFile& f) {
  if (f.fd < 0 || !f.output) return kDosFileNotOpen;
  if (f.buffer.empty()) return 0;
  off_t start = ::lseek(f.fd, 0, SEEK_CUR);
  uint8_t e = WriteAll(f.fd, f.buffer.data(), f.buffer.size());
  if (e != 0 && start >= 0 && ::ftruncate(f.fd, start) == 0) ::lseek(f.fd, start, SEEK_SET);
  f.buffer.clear();
  return e;
}

uint8_t TextClose(TextFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  uint8_t e = f.output ? TextFlush(f) : 0;
  if (::close(f.fd) != 0 && e == 0) e = DosCodeFromErrno(errno, f.output);
  f.fd = -1;
  return e;
}

}  // namespace plat
