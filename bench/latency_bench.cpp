// The input side's cost: how fast a caller's key is answered on the wire, and what an idle
// door costs in CPU while it waits.
//
//   KeyEchoLatency   a caller thread on a socketpair sends 1000 keys one at a time; the
//                    door answers each with WaitKey + SendText. Counters: median and p99
//                    of write-to-echo time in microseconds.
//   IdleWatchLoopCpu 10 s of the list's wait (GiveSlice until WatchStep) with nothing
//                    arriving; CPU time used by the process (getrusage).
//   IdleBarePollCpu  the same 10 s as a bare poll() loop with a 1 s timeout, the floor.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "door/fossil_port.h"
#include "door/output.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/dos/environment.h"
#include "platform/terminal/screen.h"
#include "remote_session.h"
#include "startup/session.h"

namespace {

constexpr int kKeys = 1000;
constexpr int kIdleMs = 10000;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// A remote session with the caller's end of a socketpair returned.
struct Session {
  int door = -1, caller = -1;
  bool Start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    door = fds[0];
    caller = fds[1];
    return StartRemoteSession(door);
  }
  ~Session() {
    FossilDeinit();
    if (caller >= 0) close(caller);
    if (door >= 0) close(door);
    unsetenv("FOSSIL_COM1");
  }
};

void KeyEchoLatency(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    if (!s.Start()) {
      state.SkipWithError("no remote session");
      return;
    }
    std::vector<double> us;
    us.reserve(kKeys);
    bool lost = false;
    std::thread caller([&] {
      for (int i = 0; i < kKeys && !lost; ++i) {
        char key = static_cast<char>('a' + i % 26), echo = 0;
        int64_t t0 = NowUs();
        if (write(s.caller, &key, 1) != 1) lost = true;
        pollfd p{s.caller, POLLIN, 0};
        if (lost || poll(&p, 1, 2000) != 1 || read(s.caller, &echo, 1) != 1 || echo != key) {
          lost = true;
          break;
        }
        us.push_back(static_cast<double>(NowUs() - t0));
      }
      char esc = 27;
      (void)!write(s.caller, &esc, 1);
    });
    for (;;) {
      char ch = WaitKey();
      if (ch == 27) break;
      SendText(std::string(1, ch));
    }
    caller.join();
    if (lost || us.empty()) {
      state.SkipWithError("echo lost");
      return;
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
    state.counters["keys"] = static_cast<double>(us.size());
  }
}
BENCHMARK(KeyEchoLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void IdleWatchLoopCpu(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    if (!s.Start()) {
      state.SkipWithError("no remote session");
      return;
    }
    double cpu0 = CpuMs();
    int64_t end = NowUs() + kIdleMs * 1000LL;
    int64_t passes = 0;
    while (NowUs() < end) {
      if (WatchStep()) ReadNavKey();
      GiveSlice();
      ++passes;
    }
    double cpu = CpuMs() - cpu0;
    state.counters["cpu_ms"] = cpu;
    state.counters["cpu_pct"] = 100.0 * cpu / kIdleMs;
    state.counters["passes"] = static_cast<double>(passes);
  }
}
BENCHMARK(IdleWatchLoopCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void IdleBarePollCpu(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    double cpu0 = CpuMs();
    int64_t end = NowUs() + kIdleMs * 1000LL;
    int64_t passes = 0;
    while (NowUs() < end) {
      pollfd p{fds[0], POLLIN, 0};
      poll(&p, 1, 1000);
      ++passes;
    }
    double cpu = CpuMs() - cpu0;
    close(fds[0]);
    close(fds[1]);
    state.counters["cpu_ms"] = cpu;
    state.counters["cpu_pct"] = 100.0 * cpu / kIdleMs;
    state.counters["passes"] = static_cast<double>(passes);
  }
}
BENCHMARK(IdleBarePollCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
