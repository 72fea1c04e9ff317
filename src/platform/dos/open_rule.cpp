#include "platform/dos/open_rule.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/dos_path.h"

namespace plat {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Others than the owner may add, remove and rename entries: the group or everybody may write.
bool OthersMayWrite(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool Trusted(const OpenVerdict& v, uid_t owner) {
  return !v.sharedDir || owner == ::geteuid() || owner == v.dirOwner;
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(4096);
  passwd entry{};
  passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return number;
  return std::string("user ") + found->pw_name + " (" + number + ")";
}

}  // namespace

OpenVerdict JudgeOpen(const std::string& host, FileUse use) {
  OpenVerdict v;
  v.path = host;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat dir{};
    const bool dirKnown = ::stat(DirectoryOf(v.path).c_str(), &dir) == 0;
    v.sharedDir = dirKnown && OthersMayWrite(dir);
    v.dirOwner = dirKnown ? dir.st_uid : 0;
    struct stat st{};
    // Nothing there yet: a new file is the door's own. Any other failure the open reports.
    if (::lstat(v.path.c_str(), &st) != 0) return v;
    const bool link = S_ISLNK(st.st_mode);
    if (!Trusted(v, st.st_uid) && (link || use == FileUse::Own)) {
      v.allowed = false;
      v.refusedLink = link;
      v.refused = v.path;
      v.owner = st.st_uid;
      return v;
    }
    if (!link) return v;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(v.path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return v;  // changed meanwhile: the open fails
    target.resize(static_cast<size_t>(n));
    // A relative link is taken from the link's own directory; ".." is left to the kernel,
    // which walks it from where the directory's own links lead.
    v.path = target[0] == '/' ? target : v.path.substr(0, v.path.rfind('/') + 1) + target;
  }
  return v;  // still a link: the open, which follows none, fails as a loop does
}

bool MayTake(const OpenVerdict& verdict, const struct stat& opened, FileUse use) {
  return use == FileUse::Read || Trusted(verdict, opened.st_uid);
}

std::string RefusalText(const OpenVerdict& verdict) {
  if (verdict.allowed) return "";
  return verdict.refused + (verdict.refusedLink ? " is a link of " : " belongs to ") + UserName(verdict.owner) +
         " in a directory others can write: " + (verdict.refusedLink ? "not followed" : "not taken");
}

std::string OpenRefusal(std::string_view dosName, FileUse use) {
  const std::string host = HostPath(dosName);
  return host.empty() ? "" : RefusalText(JudgeOpen(host, use));
}

}  // namespace plat
