// Runs a piece of a test in a forked child: as another user, or with a small disk of its
// own mounted in a private mount namespace, so that full disks and directories the door
// may not write to are real and nothing outside the child sees them.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace testing_support {

// The body's result (0..255), or -1 when the child did not end normally.
inline int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 255;
    try {
      rc = body();
    } catch (...) {
      rc = 254;
    }
    _exit(rc);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

namespace child_detail {
inline bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}
}  // namespace child_detail

// In the child: a tmpfs with the given options ("size=64k,nr_inodes=8", "ro") mounted on
// dir, in a mount namespace of the child's own (a user namespace too when not root).
// False when the system allows neither.
inline bool MountSmallDisk(const std::string& dir, const std::string& options) {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    child_detail::WriteProcFile("/proc/self/setgroups", "deny");
    if (!child_detail::WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !child_detail::WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  unsigned long flags = 0;
  std::string data = options;
  if (data == "ro" || data.rfind("ro,", 0) == 0) {
    flags = MS_RDONLY;
    data = data.size() > 2 ? data.substr(3) : "";
  }
  return mount("tmpfs", dir.c_str(), "tmpfs", flags, data.c_str()) == 0;
}

// Whether the child can be a system user without root's right to write anywhere.
inline bool CanDropRoot() { return geteuid() == 0; }
constexpr uid_t kNobody = 65534;

// In the child: becomes user and group nobody. False when that is not possible.
inline bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace testing_support
