#include "platform/dos/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace plat {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

bool SameCaseBlind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Host directory of each drive letter, without a trailing slash ("" for the root), or
// kUnmapped when the drive is not mapped. Read from the environment for each operation, so
// the table always follows DOS_DRIVE_<L>.
const std::string kUnmapped = "\x01";

struct DriveTable {
  std::array<std::string, 26> root;
  const std::string& operator[](char drive) const { return root[static_cast<size_t>(drive - 'A')]; }
};

// C: is the root unless mapped elsewhere. When no drive then stands for the host's root,
// the highest letter that no variable maps does, so every host path has a DOS form that
// maps back to it.
DriveTable Drives() {
  DriveTable t;
  bool rootMapped = false;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string var = std::string("DOS_DRIVE_") + d;
    const char* value = std::getenv(var.c_str());
    std::string root;
    if (value != nullptr && *value != '\0')
      root = value;
    else if (d == 'C')
      root = "/";
    else
      root = kUnmapped;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    rootMapped = rootMapped || root.empty();
    t.root[static_cast<size_t>(d - 'A')] = root;
  }
  for (char d = 'Z'; !rootMapped && d >= 'A'; --d) {
    std::string& root = t.root[static_cast<size_t>(d - 'A')];
    if (root == kUnmapped) {
      root.clear();
      rootMapped = true;
    }
  }
  return t;
}

std::string DriveRoot(char drive) {
  drive = Upper(drive);
  if (drive < 'A' || drive > 'Z') return kUnmapped;
  return Drives()[drive];
}

std::string HostCwd() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

std::vector<std::string> SplitDos(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Case-blind look-ups already made: (directory, name as given) -> the entry found. Every
// open names the same few directories (the system directory in upper case, its drive's
// parents), so each is listed once per session rather than once per open. An answer is
// used only while its entry still exists; the exact name is always tried first.
struct LookupMemo {
  std::string dir, name, entry;
};
constexpr size_t kLookupMemos = 32;
std::array<LookupMemo, kLookupMemos> lookupMemos;
size_t nextLookupMemo = 0;

// The entry of dir that matches name case-blind (exact first), or name itself.
std::string LookupComponent(const std::string& dir, const std::string& name) {
  std::string dirPath = dir.empty() ? "/" : dir;
  struct stat st{};
  if (lstat((dir + "/" + name).c_str(), &st) == 0) return name;
  for (const LookupMemo& m : lookupMemos)
    if (!m.entry.empty() && m.dir == dir && m.name == name && lstat((dir + "/" + m.entry).c_str(), &st) == 0)
      return m.entry;
  DIR* d = opendir(dirPath.c_str());
  if (d == nullptr) return name;
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (SameCaseBlind(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  closedir(d);
  if (best.empty()) return name;
  lookupMemos[nextLookupMemo] = {dir, name, best};
  nextLookupMemo = (nextLookupMemo + 1) % kLookupMemos;
  return best;
}

bool WildMatch(std::string_view pattern, std::string_view name) {
  // DOS-style: case-blind, * any run, ? any one character.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '.')) ++p;
  return p == pattern.size();
}

struct DosSplit {
  char drive = 0;      // 0 when none given
  bool absolute = false;
  std::vector<std::string> parts;
};

DosSplit ParseDos(std::string_view path) {
  DosSplit s;
  if (path.size() >= 2 && path[1] == ':') {
    s.drive = Upper(path[0]);
    path.remove_prefix(2);
  }
  s.absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  s.parts = SplitDos(path);
  return s;
}

}  // namespace

char CurrentDrive() { return DosFormOfHostPath(HostCwd())[0]; }

std::string DosFormOfHostPath(std::string_view hostPath) {
  std::string path(hostPath);
  // The drive whose directory is the longest prefix; among drives of the same directory
  // C: first, then in letter order.
  static constexpr std::string_view kOrder = "CDEFGHIJKLMNOPQRSTUVWXYZAB";
  const DriveTable drives = Drives();
  char best = 0;
  size_t bestLen = 0;
  for (char d : kOrder) {
    const std::string& root = drives[d];
    if (root == kUnmapped) continue;
    bool inside = root.empty() ||
                  (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                    path[root.size()] == '/'));
    if (inside && (best == 0 || root.size() > bestLen)) {
      best = d;
      bestLen = root.size();
    }
  }
  if (best == 0) best = 'C';  // every letter mapped elsewhere: no DOS form maps back
  std::string rest = path.substr(bestLen);
  std::string out(1, best);
  out += ":";
  for (char c : rest) out += (c == '/') ? '\\' : Upper(c);
  if (out.size() == 2) out += '\\';
  return out;
}

std::string CurrentDirectory() { return DosFormOfHostPath(HostCwd()); }

std::string DosPathOfSetting(std::string_view value) {
  if (value.empty() || value[0] != '/') return std::string(value);
  return DosFormOfHostPath(value);
}

std::string FullDosPath(std::string_view dosPath) {
  DosSplit s = ParseDos(dosPath);
  char drive = s.drive ? s.drive : CurrentDrive();
  std::vector<std::string> parts;
  if (!s.absolute) {
    std::string base = (drive == CurrentDrive()) ? CurrentDirectory() : std::string(1, drive) + ":\\";
    parts = SplitDos(std::string_view(base).substr(2));
  }
  for (auto& p : s.parts) {
    if (p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  std::string out(1, drive);
  out += ":";
  for (auto& p : parts) out += "\\" + UpperAscii(p);
  if (parts.empty()) out += "\\";
  // A path given with a trailing separator keeps it.
  if (!parts.empty() && !dosPath.empty() && (dosPath.back() == '\\' || dosPath.back() == '/'))
    out += "\\";
  return out;
}

std::string HostPath(std::string_view dosPath) {
  DosSplit s = ParseDos(dosPath);
  const DriveTable drives = Drives();
  // The working directory only matters to a name without a drive or a relative one.
  std::string cwd = (s.drive == 0 || !s.absolute) ? HostCwd() : std::string();
  char current = cwd.empty() ? 0 : DosFormOfHostPath(cwd)[0];
  char drive = s.drive ? s.drive : current;
  if (drive < 'A' || drive > 'Z') return "";
  const std::string& root = drives[drive];
  if (root == kUnmapped) return "";
  std::string host;
  if (s.absolute) {
    host = root;
  } else {
    // Relative: the process's working directory when it is on this drive, else the root.
    host = (drive == current) ? cwd : root;
    if (host == "/") host.clear();
  }
  // "." and ".." first, on the names as given; they never climb above the drive's root.
  std::vector<std::string> parts;
  for (auto& p : s.parts) {
    if (p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else {
        auto slash = host.rfind('/');
        if (slash != std::string::npos && host.size() > root.size()) host.erase(slash);
      }
      continue;
    }
    parts.push_back(p);
  }
  // The name as given when it exists; otherwise each component that is missing under its
  // given spelling is looked up case-blind.
  std::string exact = host;
  for (auto& p : parts) exact += "/" + p;
  struct stat st{};
  if (parts.empty() || lstat(exact.c_str(), &st) == 0) return exact.empty() ? "/" : exact;
  for (auto& p : parts) host += "/" + LookupComponent(host, p);
  return host.empty() ? "/" : host;
}

bool ChangeDirectory(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  return !host.empty() && chdir(host.c_str()) == 0;
}

SearchResult DirSearch(std::string_view pattern) {
  std::string_view dirPart, namePart = pattern;
  size_t sep = pattern.find_last_of("\\/");
  if (sep != std::string_view::npos) {
    dirPart = pattern.substr(0, sep + 1);
    namePart = pattern.substr(sep + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    dirPart = pattern.substr(0, 2);
    namePart = pattern.substr(2);
  }
  std::string dirHost = HostPath(dirPart.empty() ? std::string_view(".") : dirPart);
  if (dirHost.empty()) return {false, 3};
  struct stat st{};
  if (stat(dirHost.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {false, 3};
  if (namePart.empty()) return {false, 18};
  // A plain name that exists as spelled needs no listing.
  if (namePart.find_first_of("*?") == std::string_view::npos && namePart != "." && namePart != "..") {
    std::string exact = (dirHost == "/" ? std::string() : dirHost) + "/" + std::string(namePart);
    if (lstat(exact.c_str(), &st) == 0) return {true, 0};
  }
  DIR* d = opendir(dirHost.c_str());
  if (d == nullptr) return {false, 3};
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") {
      if (namePart != entry) continue;
    }
    if (WildMatch(namePart, entry)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found ? SearchResult{true, 0} : SearchResult{false, 18};
}

namespace {
std::array<std::optional<int64_t>, 26> testDiskFree;
}  // namespace

void SetTestDiskFree(char drive, std::optional<int64_t> bytes) {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
  if (drive >= 'A' && drive <= 'Z') testDiskFree[drive - 'A'] = bytes;
}

int64_t DiskFree(std::string_view dosName) {
  const DosSplit s = ParseDos(dosName);
  const char drive = s.drive ? s.drive : CurrentDrive();
  if (drive >= 'A' && drive <= 'Z' && testDiskFree[drive - 'A']) return *testDiskFree[drive - 'A'];
  if (DriveRoot(drive) == kUnmapped) return -1;
  const std::string host = HostPath(dosName);
  if (host.empty()) return -1;
  const size_t slash = host.rfind('/');
  const std::string dir = slash == 0 || slash == std::string::npos ? "/" : host.substr(0, slash);
  struct statvfs vfs{};
  if (statvfs(dir.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace plat
