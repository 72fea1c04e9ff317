// Naming and reaching the attach socket.
#include "platform/attach/attach_socket.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace plat {

// Builds the address of a Unix socket from a directory and a file name, connects to it, and tells
// which user is at the other end. OpenSocketPlace fills the SocketPlace that ConnectSocketPlace
// uses; it must stay open until the connect, since its address may run through dirFd.
// CloseSocketPlace may be called repeatedly.
std::string AttachSocketName(int node) { return "vurirud." + std::to_string(node) + ".sock"; }

bool OpenSocketPlace(const std::string& dir, const std::string& name, SocketPlace& place) {
  CloseSocketPlace(place);
  place.name = name;
  place.path = dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
  place.dirFd = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (place.dirFd < 0) return false;
  std::string address = place.path;
  // The terminating NUL needs a byte too: of Linux's 108, a path of 107 characters fits and one of
  // 108 goes through /proc.
  if (address.size() >= sizeof place.addr.sun_path)
    address = "/proc/self/fd/" + std::to_string(place.dirFd) + "/" + name;
  if (address.size() >= sizeof place.addr.sun_path) {
    CloseSocketPlace(place);
    // Set after the close, which may change errno itself.
    errno = ENAMETOOLONG;
    return false;
  }
  place.addr = sockaddr_un{};
  place.addr.sun_family = AF_UNIX;
  std::memcpy(place.addr.sun_path, address.c_str(), address.size() + 1);
  place.addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
  return true;
}

void CloseSocketPlace(SocketPlace& place) {
  if (place.dirFd >= 0) close(place.dirFd);
  place.dirFd = -1;
}

int ConnectSocketPlace(const SocketPlace& place) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r;
  do r = connect(fd, reinterpret_cast<const sockaddr*>(&place.addr), place.addrLen);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Kept across close, so that the caller sees why connect failed.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool PeerUid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

std::string UserText(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  char buf[1024];
  // An entry too long for buf fails the lookup, which leaves the bare number, as for an unknown
  // id.
  if (getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_name[0] != '\0')
    text += std::string(" (") + found->pw_name + ")";
  return text;
}

}  // namespace plat
