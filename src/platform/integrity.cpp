// The file is mapped and hashed in place: no copy of it is made, and its pages are the
// page cache's, not the door's. SHA-256 comes from nettle, which costs a node a few pages
// where libcrypto cost hundreds of kilobytes.
#include "platform/integrity.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

constexpr char kMagic[16] = {'V', 'U', 'R', 'I', 'R', 'U', 'D', '-', 'S', 'H', 'A', '2', '5', '6', '\r', '\n'};
constexpr size_t kHashSize = SHA256_DIGEST_SIZE;
constexpr size_t kTrailerSize = sizeof kMagic + kHashSize;

// A read-only mapping of a whole file.
struct MappedFile {
  int fd = -1;
  const unsigned char* data = nullptr;
  size_t size = 0;
  int error = 0;  // errno of a failed open, stat or map

  MappedFile(const std::string& path, int flags) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      error = errno;
      return;
    }
    size = static_cast<size_t>(st.st_size);
    if (size == 0) return;
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (m == MAP_FAILED) {
      error = errno;
      size = 0;
      return;
    }
    data = static_cast<const unsigned char*>(m);
  }
  ~MappedFile() {
    if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
    if (fd >= 0) ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool HasTrailer() const {
    return size >= kTrailerSize && std::memcmp(data + size - kTrailerSize, kMagic, sizeof kMagic) == 0;
  }
};

void Sha256(const unsigned char* data, size_t length, uint8_t* out) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, length, data);
  sha256_digest(&ctx, kHashSize, out);
}

}  // namespace

IntegrityResult CheckIntegrity(const std::string& hostPath) {
  MappedFile file(hostPath, O_RDONLY);
  if (file.error != 0) return {IntegrityStatus::Unreadable, file.error};
  if (!file.HasTrailer()) return {IntegrityStatus::Changed, 0};
  size_t body = file.size - kTrailerSize;
  uint8_t hash[kHashSize];
  Sha256(file.data, body, hash);
  bool same = std::memcmp(hash, file.data + body + sizeof kMagic, kHashSize) == 0;
  return {same ? IntegrityStatus::Intact : IntegrityStatus::Changed, 0};
}

bool StampIntegrity(const std::string& hostPath) {
  uint8_t hash[kHashSize];
  off_t body = 0;
  {
    MappedFile file(hostPath, O_RDONLY);
    if (file.error != 0) return false;
    body = static_cast<off_t>(file.HasTrailer() ? file.size - kTrailerSize : file.size);
    Sha256(file.data, static_cast<size_t>(body), hash);
  }
  int fd = ::open(hostPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char trailer[kTrailerSize];
  std::memcpy(trailer, kMagic, sizeof kMagic);
  std::memcpy(trailer + sizeof kMagic, hash, kHashSize);
  bool ok = ::ftruncate(fd, body) == 0 &&
            ::pwrite(fd, trailer, kTrailerSize, body) == static_cast<ssize_t>(kTrailerSize);
  return ::close(fd) == 0 && ok;
}

}  // namespace plat
