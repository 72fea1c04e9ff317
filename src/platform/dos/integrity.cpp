// The file is hashed in place through a window mapped over it a piece at a time: no copy of
// it is made, its pages are the page cache's, and no more of it than one window is in the
// door's memory at once. SHA-256 comes from nettle, linked in: the one hash at start-up
// costs a node no mapped library and no relocated pages.
#include "platform/dos/integrity.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat {

namespace {

constexpr char kMagic[16] = {'V', 'U', 'R', 'I', 'R', 'U', 'D', '-', 'S', 'H', 'A', '2', '5', '6', '\r', '\n'};
constexpr size_t kHashSize = SHA256_DIGEST_SIZE;
constexpr size_t kTrailerSize = sizeof kMagic + kHashSize;
constexpr size_t kWindow = 256 * 1024;  // a multiple of the page size

// An open file, its size and its trailer if it has one.
struct OpenedFile {
  int fd = -1;
  size_t size = 0;
  bool hasTrailer = false;
  unsigned char trailer[kTrailerSize] = {};
  int error = 0;  // errno of a failed open, stat or read

  OpenedFile(const std::string& path, int flags) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      error = errno;
      return;
    }
    size = static_cast<size_t>(st.st_size);
    if (size < kTrailerSize) return;
    ssize_t n = ::pread(fd, trailer, kTrailerSize, static_cast<off_t>(size - kTrailerSize));
    if (n < 0) error = errno;
    hasTrailer = n == static_cast<ssize_t>(kTrailerSize) && std::memcmp(trailer, kMagic, sizeof kMagic) == 0;
  }
  ~OpenedFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // The SHA-256 of the first `length` bytes; false when a window cannot be mapped.
  bool Hash(size_t length, uint8_t* out) const {
    sha256_ctx ctx;
    sha256_init(&ctx);
    for (size_t at = 0; at < length; at += kWindow) {
      size_t piece = std::min(kWindow, length - at);
      void* m = ::mmap(nullptr, piece, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(at));
      if (m == MAP_FAILED) return false;
      sha256_update(&ctx, piece, static_cast<const uint8_t*>(m));
      ::munmap(m, piece);
    }
    sha256_digest(&ctx, kHashSize, out);
    return true;
  }
};

IntegrityResult CannotRead(int error) {
  const bool permission = error == EACCES || error == EPERM;
  return {permission ? IntegrityStatus::NotPermitted : IntegrityStatus::Unreadable, error};
}

}  // namespace

IntegrityResult CheckIntegrity(const std::string& hostPath) {
  OpenedFile file(hostPath, O_RDONLY);
  if (file.error != 0) return CannotRead(file.error);
  if (!file.hasTrailer) return {IntegrityStatus::Changed, 0};
  uint8_t hash[kHashSize];
  if (!file.Hash(file.size - kTrailerSize, hash)) return CannotRead(errno);
  bool same = std::memcmp(hash, file.trailer + sizeof kMagic, kHashSize) == 0;
  return {same ? IntegrityStatus::Intact : IntegrityStatus::Changed, 0};
}

bool StampIntegrity(const std::string& hostPath) {
  OpenedFile file(hostPath, O_RDWR);
  if (file.error != 0 || file.fd < 0) return false;
  size_t body = file.hasTrailer ? file.size - kTrailerSize : file.size;
  unsigned char trailer[kTrailerSize];
  std::memcpy(trailer, kMagic, sizeof kMagic);
  if (!file.Hash(body, trailer + sizeof kMagic)) return false;
  return ::ftruncate(file.fd, static_cast<off_t>(body)) == 0 &&
         ::pwrite(file.fd, trailer, kTrailerSize, static_cast<off_t>(body)) == static_cast<ssize_t>(kTrailerSize);
}

}  // namespace plat
