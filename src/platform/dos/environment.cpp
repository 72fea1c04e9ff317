#include "platform/dos/environment.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_path.h"
#include "platform/wait.h"

namespace plat {

namespace {
std::vector<std::string> params;  // the parameters, as DOS splits its command tail
std::string programPath;          // the executable's real path, taken at start-up
std::optional<DateTime> testClock;

std::string ReadProgramPath(const char* argv0) {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return argv0 != nullptr ? argv0 : "";
  return std::string(buf.data(), static_cast<size_t>(n));
}
}  // namespace

// A DOS program gets one command tail: the arguments are joined by blanks and split again
// at blanks, so a launcher that passes "/N5 /L" as one argument means two parameters.
void SetCommandLine(int argc, char** argv) {
  programPath = ReadProgramPath(argc > 0 ? argv[0] : nullptr);
  params.clear();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    size_t at = 0;
    while (at < arg.size()) {
      while (at < arg.size() && arg[at] == ' ') ++at;
      size_t end = arg.find(' ', at);
      if (end == std::string_view::npos) end = arg.size();
      if (end > at) params.emplace_back(arg.substr(at, end - at));
      at = end;
    }
  }
}

int ParamCount() { return static_cast<int>(params.size()); }

std::string ParamStr(int index) {
  if (index == 0) return ProgramDosPath();
  if (index < 1 || index > ParamCount()) return "";
  return params[static_cast<size_t>(index - 1)];
}

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value != nullptr) return value;
  if (std::string_view(name) == "COMSPEC") {
    const char* shell = std::getenv("SHELL");
    return (shell != nullptr && *shell != '\0') ? shell : "/bin/sh";
  }
  return "";
}

std::string ProgramHostPath() {
  if (programPath.empty()) programPath = ReadProgramPath(nullptr);
  return programPath;
}

std::string ProgramDosPath() { return DosFormOfHostPath(ProgramHostPath()); }

DosVersionInfo DosVersion() {
  DosVersionInfo v;
  std::string text = GetEnv("DOS_VERSION");
  unsigned major = 0, minor = 0;
  if (!text.empty() && std::sscanf(text.c_str(), "%u.%u", &major, &minor) == 2 && major < 256 &&
      minor < 256) {
    v.major = static_cast<uint8_t>(major);
    v.minor = static_cast<uint8_t>(minor);
  }
  return v;
}

DateTime LocalDateTime() {
  if (testClock) return *testClock;
  // The wall clock the waits count seconds on; it follows faketime, so end-to-end tests can
  // speed the clock.
  const std::time_t now = static_cast<std::time_t>(WallClockMs() / 1000);
  // The door asks every second and once per block sent: the calendar is worked out once a
  // minute, and the seconds are counted on from it. Time zones change their offset on a
  // minute's boundary; a leap second (a 61st) leaves the minute and is worked out whole.
  static std::time_t minuteStart = -1;
  static DateTime last;
  if (minuteStart >= 0 && now >= minuteStart && now - minuteStart <= 59) {
    last.second = static_cast<uint16_t>(now - minuteStart);
    return last;
  }
  std::tm tm{};
  localtime_r(&now, &tm);
  DateTime dt;
  dt.year = static_cast<uint16_t>(tm.tm_year + 1900);
  dt.month = static_cast<uint16_t>(tm.tm_mon + 1);
  dt.day = static_cast<uint16_t>(tm.tm_mday);
  dt.hour = static_cast<uint16_t>(tm.tm_hour);
  dt.minute = static_cast<uint16_t>(tm.tm_min);
  dt.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  minuteStart = tm.tm_sec <= 59 ? now - tm.tm_sec : -1;
  last = dt;
  return dt;
}

void SetTestClock(std::optional<DateTime> clock) { testClock = clock; }

namespace {

// A small file of /proc, whole, as text; empty when it cannot be read. (Plain reads: the
// stream library would put the locale machinery in the door for two numbers.)
std::string ReadProcText(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace

int64_t FreeHeapBytes() {
  // What the system can still give us, bounded by the address-space limit if one is set.
  int64_t available = -1;
  const std::string meminfo = ReadProcText("/proc/meminfo");
  if (const size_t at = meminfo.find("MemAvailable:"); at != std::string::npos)
    available = std::strtoll(meminfo.c_str() + at + std::strlen("MemAvailable:"), nullptr, 10) * 1024;
  if (available < 0) available = static_cast<int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    const int64_t pages = std::strtoll(ReadProcText("/proc/self/statm").c_str(), nullptr, 10);
    int64_t room = static_cast<int64_t>(lim.rlim_cur) - pages * sysconf(_SC_PAGESIZE);
    if (room < available) available = room < 0 ? 0 : room;
  }
  return available;
}

}  // namespace plat
