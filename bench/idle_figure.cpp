// Idle doors, beside their floors, in one run.
//
//   one idle node    CPU time and wake-ups per second of an idle door (first page up),
//                    from /proc/<pid>/schedstat. Floor: floor_poll in its poll() loop on the
//                    same processor over the same seconds, waking half a second after each
//                    turn of the door's second, so that each wakes alone.
//   stalled caller   the same for a door whose caller typed 300 Ctrl-R ahead and reads
//                    nothing, beside the same floor.
//   100 idle nodes   the summed CPU time of 100 idle doors on one system, and beside them
//                    over the same seconds 100 floor_poll loops that wake in step with them,
//                    at the turn of each wall-clock second, as a door's wait does. Measured
//                    in rounds; the round with the median ratio is shown, so that a burst
//                    of another tenant's work in one round does not make the figure.
#include <fstream>
#include <memory>

#include "figure.h"

namespace {

constexpr int kNodes = 100;
constexpr int kOneSeconds = 20;
constexpr int kManyRounds = 5;
constexpr int kManySeconds = 6;  // each round

// CPU microseconds and wake-ups (timeslices) of a process so far.
struct Sched {
  double cpuUs = 0;
  double slices = 0;
};

Sched ReadSched(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0, wait = 0, slices = 0;
  in >> ns >> wait >> slices;
  return {ns / 1000, slices};
}

Sched Sum(const std::vector<pid_t>& pids) {
  Sched s;
  for (pid_t pid : pids) {
    const Sched one = ReadSched(pid);
    s.cpuUs += one.cpuUs;
    s.slices += one.slices;
  }
  return s;
}

// CPU ms and wake-ups per second of each group of processes over the same `seconds`: a
// figure and its floor measured side by side meet the same moments of a shared machine.
std::vector<std::pair<double, double>> Rates(const std::vector<std::vector<pid_t>>& groups, int seconds) {
  std::vector<Sched> a;
  for (const auto& g : groups) a.push_back(Sum(g));
  const double t0 = figure::NowUs();
  sleep(static_cast<unsigned>(seconds));
  const double s = (figure::NowUs() - t0) / 1e6;
  std::vector<std::pair<double, double>> rates;
  for (size_t i = 0; i < groups.size(); ++i) {
    const Sched b = Sum(groups[i]);
    rates.emplace_back((b.cpuUs - a[i].cpuUs) / 1000 / s, (b.slices - a[i].slices) / s);
  }
  return rates;
}

// The round, of `rounds` of `seconds` each, whose ratio of the first group's CPU to the
// second's is the median.
std::vector<std::pair<double, double>> MedianRound(const std::vector<std::vector<pid_t>>& groups, int rounds,
                                                   int seconds) {
  std::vector<std::vector<std::pair<double, double>>> all;
  for (int r = 0; r < rounds; ++r) all.push_back(Rates(groups, seconds));
  auto ratio = [](const std::vector<std::pair<double, double>>& round) {
    return round[1].first > 0 ? round[0].first / round[1].first : 0.0;
  };
  std::sort(all.begin(), all.end(), [&](const auto& a, const auto& b) { return ratio(a) < ratio(b); });
  std::fprintf(stderr, "idle_figure: 100-node rounds from %.2fx to %.2fx\n", ratio(all.front()), ratio(all.back()));
  return all[all.size() / 2];
}

void Leave(figure::Node& node) {
  if (write(node.line, "\x1b", 1) == 1) node.WaitFor("\x1b[0m\x1b[2J", 5000);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const std::string dir = figure::MakeSample(1000);
  if (dir.empty()) return 1;
  const int doorCpu = figure::TwoCpus().first;

  // One idle node beside the phase-shifted floor on one processor.
  figure::Node door, poller;
  if (!door.Start(VURIRUD_BINARY, figure::DoorEnv(dir), dir, {}, doorCpu) || !door.WaitFor(figure::kFirstPage, 10000))
    return 1;
  if (!poller.Start(FLOOR_DIR "/floor_poll", {}, dir, {"500"}, doorCpu) || !poller.WaitFor("up", 5000)) return 1;
  sleep(1);
  const auto idle = Rates({{door.pid}, {poller.pid}}, kOneSeconds);
  Leave(door);
  door.End();

  // A caller who typed ahead and reads nothing, beside the same loop.
  figure::Node stalled;
  if (!stalled.Start(VURIRUD_BINARY, figure::DoorEnv(dir), dir, {}, doorCpu) ||
      !stalled.WaitFor(figure::kFirstPage, 10000))
    return 1;
  const std::string typeAhead(300, '\x12');
  if (write(stalled.line, typeAhead.data(), typeAhead.size()) != static_cast<ssize_t>(typeAhead.size())) return 1;
  sleep(1);
  const auto stalledRates = Rates({{stalled.pid}, {poller.pid}}, 10);
  kill(stalled.pid, SIGTERM);
  stalled.End();
  poller.End();

  // 100 idle nodes and 100 floors waking in step with them, on every processor.
  for (int n = 2; n <= kNodes; ++n)
    if (std::system(("cp " + dir + "/exitinfo.1 " + dir + "/exitinfo." + std::to_string(n)).c_str()) != 0) return 1;
  std::vector<std::unique_ptr<figure::Node>> doors, floors;
  std::vector<pid_t> doorPids, floorPids;
  for (int n = 1; n <= kNodes; ++n) {
    auto& d = doors.emplace_back(std::make_unique<figure::Node>());
    if (!d->Start(VURIRUD_BINARY, figure::DoorEnv(dir), dir, {"/N" + std::to_string(n)})) return 1;
    doorPids.push_back(d->pid);
    auto& f = floors.emplace_back(std::make_unique<figure::Node>());
    if (!f->Start(FLOOR_DIR "/floor_poll", {}, dir, {"0"})) return 1;
    floorPids.push_back(f->pid);
  }
  for (size_t i = 0; i < doors.size(); ++i)
    if (!doors[i]->WaitFor(figure::kFirstPage, 30000) || !floors[i]->WaitFor("up", 5000)) {
      std::fprintf(stderr, "idle_figure: node %zu did not come up\n", i + 1);
      return 1;
    }
  sleep(2);
  const auto many = MedianRound({doorPids, floorPids}, kManyRounds, kManySeconds);
  for (auto& d : doors) Leave(*d);
  doors.clear();
  floors.clear();

  figure::Row("idle CPU, one node", idle[0].first, idle[1].first, "ms/s", "<= 1.5x the bare poll() loop");
  figure::Row("idle wake-ups, one node", idle[0].second, idle[1].second, "/s", "1/s");
  figure::Row("CPU while the caller reads nothing, 300 keys typed ahead", stalledRates[0].first,
              stalledRates[1].first, "ms/s", "stays at the idle floor");
  figure::Row("wake-ups while the caller reads nothing", stalledRates[0].second, stalledRates[1].second, "/s", "");
  figure::Row("idle CPU, 100 nodes (all of them)", many[0].first, many[1].first, "ms/s",
              "<= 1.3x 100 poll() loops waking in step");
  figure::Row("idle wake-ups, 100 nodes (all of them)", many[0].second, many[1].second, "/s", "100/s");
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
