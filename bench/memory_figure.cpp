// Memory of an idle node, beside the floor: a small C program in poll() (floor_poll).
//
// The door runs for a remote caller on a socketpair on a 100-user sample and is measured
// once its first list page is up and it has sat idle for a second. Private memory is what
// the node alone holds: the private dirty pages of /proc/<pid>/smaps_rollup (its heap,
// stack, data and the libraries' written pages). Peak RSS is VmHWM beside VmRSS. The parts
// are the private dirty pages of each mapping of /proc/<pid>/smaps.
#include <fstream>
#include <map>
#include <sstream>

#include "figure.h"

namespace {

// A "Key:   123 kB" value of a /proc file, in kB; -1 when absent.
long ProcValue(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Private dirty kB per mapping name ([heap], [stack], a library, or "anonymous").
std::map<std::string, long> Parts(pid_t pid) {
  std::map<std::string, long> parts;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, name, last = "start";
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      name.clear();
      std::getline(fields >> std::ws, name);
      size_t slash = name.rfind('/');
      if (slash != std::string::npos) name = name.substr(slash + 1);
      // A mapping without a name: the bss after the program or a library, or memory mapped
      // by the door; named by what it follows.
      if (name.empty()) name = "anonymous after " + last;
      else last = name;
    } else if (line.rfind("Private_Dirty:", 0) == 0) {
      parts[name] += std::stol(line.substr(14));
    }
  }
  return parts;
}

struct Sample {
  long privateKb, rssKb, peakKb;
  std::map<std::string, long> parts;
};

Sample Measure(const std::string& program, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& cwd, const std::string& marker) {
  figure::Node node;
  if (!node.Start(program, env, cwd) || !node.WaitFor(marker, 10000)) {
    std::fprintf(stderr, "memory_figure: %s did not come up\n", program.c_str());
    std::exit(1);
  }
  usleep(1000000);
  Sample s{ProcValue(node.pid, "smaps_rollup", "Private_Dirty"), ProcValue(node.pid, "status", "VmRSS"),
           ProcValue(node.pid, "status", "VmHWM"), Parts(node.pid)};
  return s;
}

}  // namespace

int main() {
  std::string dir = figure::MakeSample(100);
  if (dir.empty()) return 1;
  Sample door = Measure(VURIRUD_BINARY, figure::DoorEnv(dir), dir, figure::kFirstPage);
  Sample floor = Measure(FLOOR_DIR "/floor_poll", {}, dir, "up");
  figure::Row("private memory of an idle node", static_cast<double>(door.privateKb),
              static_cast<double>(floor.privateKb), "kB", "<= 300 kB");
  figure::Row("RSS of an idle node", static_cast<double>(door.rssKb), static_cast<double>(floor.rssKb), "kB", "");
  std::printf("| peak RSS / RSS of an idle node | %.2f | %.2f | | <= 1.5 |\n",
              static_cast<double>(door.peakKb) / static_cast<double>(door.rssKb),
              static_cast<double>(floor.peakKb) / static_cast<double>(floor.rssKb));
  std::printf("\nprivate dirty kB of the idle node by mapping:\n");
  for (const auto& [name, kb] : door.parts)
    if (kb > 0) std::printf("  %-44s %5ld kB\n", name.c_str(), kb);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
