// Start-up to the first full list page, beside the floor: exec of a small program until it
// sits in poll() (floor_poll, which says so on its line first).
//
// The door runs for a remote caller on a socketpair on a 100-user sample; its figure is
// the time from fork until the first page's record counter has arrived. Medians of kRuns.
#include "figure.h"

namespace {

constexpr int kRuns = 41;

// Time from fork to the marker.
double StartUs(const std::string& program, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& cwd, const std::string& marker) {
  figure::Node node;
  double t0 = figure::NowUs();
  if (!node.Start(program, env, cwd) || !node.WaitFor(marker, 10000)) {
    std::fprintf(stderr, "startup_figure: %s did not come up\n", program.c_str());
    std::exit(1);
  }
  double t = figure::NowUs() - t0;
  if (program == VURIRUD_BINARY) {
    // Leave the list so the door ends on its own.
    ssize_t ignored = write(node.line, "\x1b", 1);
    (void)ignored;
    node.WaitFor("\x1b[0m\x1b[2J", 5000);
  }
  return t;
}

}  // namespace

int main() {
  std::string dir = figure::MakeSample(100);
  if (dir.empty()) return 1;
  std::vector<double> door, floor;
  for (int i = 0; i < kRuns; ++i) {
    door.push_back(StartUs(VURIRUD_BINARY, figure::DoorEnv(dir), dir, figure::kFirstPage));
    floor.push_back(StartUs(FLOOR_DIR "/floor_poll", {}, dir, "up"));
  }
  double d = figure::Median(door) / 1000, f = figure::Median(floor) / 1000;
  figure::Row("start-up to the first full list page", d, f, "ms", "<= 3 ms above the floor");
  std::printf("| start-up to the first full list page, above the floor | %.2f ms | | | <= 3 ms |\n", d - f);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
