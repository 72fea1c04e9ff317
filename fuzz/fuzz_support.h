// Helpers shared by the fuzz targets: a scratch directory, file writing, and the clean-up
// of what a run-time failure leaves open (the door would have ended there).
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace fuzz {

// One scratch directory per process under $TMPDIR (or /tmp), removed at a normal exit
// (libFuzzer's own ends skip that: fuzz/run gives each target a TMPDIR it removes).
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vurirud-fuzz-XXXXXX";
    std::string made = mkdtemp(pattern.data()) ? pattern : "/tmp";
    static std::string removeAtExit;
    removeAtExit = made;
    atexit([] {
      if (DIR* d = opendir(removeAtExit.c_str())) {
        while (dirent* e = readdir(d)) unlink((removeAtExit + "/" + e->d_name).c_str());
        closedir(d);
      }
      rmdir(removeAtExit.c_str());
    });
    return made;
  }();
  return dir;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

inline std::set<int> OpenDescriptors() {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
    }
    closedir(d);
    fds.erase(-1);
  }
  return fds;
}

// Closes the descriptors opened since the snapshot was taken.
class DescriptorGuard {
 public:
  DescriptorGuard() : before_(OpenDescriptors()) {}
  ~DescriptorGuard() {
    for (int fd : OpenDescriptors())
      if (!before_.count(fd)) close(fd);
  }

 private:
  std::set<int> before_;
};

}  // namespace fuzz
