// A stand-in for the sysop's shell: writes what it was given to the file PROBE_OUT, one
// "key=value" line each, and leaves. PROBE_TRUNCATE names a file it empties first (a
// swap file spoilt while the door is away).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string StatusLine(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("PROBE_OUT");
  if (out == nullptr) return 2;
  if (const char* victim = std::getenv("PROBE_TRUNCATE")) truncate(victim, 0);
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      fds += std::string(fds.empty() ? "" : ",") + e->d_name;
    }
    closedir(d);
  }
  char cwd[4096] = "";
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  std::ofstream o(out);
  o << "argc=" << argc << "\n";
  for (int i = 1; i < argc; ++i) o << "arg=" << argv[i] << "\n";
  o << "fds=" << fds << "\n";
  o << "env=" << (std::getenv("PROBE_ENV") ? std::getenv("PROBE_ENV") : "") << "\n";
  o << "sigign=" << StatusLine("/proc/self/status", "SigIgn:\t") << "\n";
  o << "parentrss=" << StatusLine("/proc/" + std::to_string(getppid()) + "/status", "VmRSS:") << "\n";
  o << "cwd=" << cwd << "\n";
  return 0;
}
