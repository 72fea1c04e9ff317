// What the attach socket costs an idle door. Each run is 10 s of WaitForInput loops on a
// socketpair line with nothing arriving; counters cpu_ms (CPU used, getrusage) and passes
// (wake-ups).
//
//   IdleWithoutListener    the door as it waits without an attach socket
//   IdleWithListener       the same while listening on the node's socket
//   IdleWithAttached       the same with a terminal attached (a client that reads)
//   IdleBarePollFloor      a bare poll() loop with a 1 s timeout on the line: the floor
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/attach/attach.h"
#include "platform/line/fossil.h"
#include "platform/wait.h"

namespace {

constexpr int kIdleMs = 10000;

double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct Line {
  int fds[2] = {-1, -1};
  Line() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
    plat::Fossil04Init(0);
  }
  ~Line() {
    plat::Fossil05Deinit(0);
    close(fds[0]);
    close(fds[1]);
  }
};

// A node's home directory with the door listening in it.
struct Listening {
  char dir[64] = "/tmp/vurirud-attach-bench-XXXXXX";
  Listening() {
    if (mkdtemp(dir) == nullptr || !plat::AttachListen(dir, 1).empty()) std::abort();
  }
  ~Listening() {
    plat::AttachClose();
    rmdir(dir);
  }
};

// An attached terminal that reads (and drops) what the door draws, on a thread of its own.
struct Client {
  int fd = -1;
  std::thread reader;
  explicit Client(const Listening& node) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/vurirud.1.sock", node.dir);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    const char hello[] = {'A', 'W', 4, 0, 80, 0, 25, 0};
    if (write(fd, hello, sizeof hello) != static_cast<ssize_t>(sizeof hello)) std::abort();
    reader = std::thread([fd = fd] {
      char buf[16384];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~Client() {
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);
  }
};

template <typename Pass>
void IdleFor(benchmark::State& state, Pass pass) {
  for (auto _ : state) {
    const double cpu0 = ThreadCpuMs();
    const int64_t end = plat::MonotonicMs() + kIdleMs;
    int64_t passes = 0;
    while (plat::MonotonicMs() < end) {
      pass();
      ++passes;
    }
    state.counters["cpu_ms"] = ThreadCpuMs() - cpu0;
    state.counters["passes"] = static_cast<double>(passes);
  }
}

void WaitPass() {
  plat::WaitForInput(1000);
  benchmark::DoNotOptimize(plat::Fossil03Status(0));
}

void IdleWithoutListener(benchmark::State& state) {
  Line line;
  IdleFor(state, WaitPass);
}

void IdleWithListener(benchmark::State& state) {
  Line line;
  Listening node;
  IdleFor(state, WaitPass);
}

void IdleWithAttached(benchmark::State& state) {
  Line line;
  Listening node;
  Client client(node);
  while (!plat::AttachClientPresent()) plat::WaitForInput(10);
  IdleFor(state, WaitPass);
}

void IdleBarePollFloor(benchmark::State& state) {
  Line line;
  IdleFor(state, [&line] {
    pollfd p{line.fds[0], POLLIN, 0};
    benchmark::DoNotOptimize(poll(&p, 1, 1000));
  });
}

}  // namespace

BENCHMARK(IdleWithoutListener)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdleWithListener)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdleWithAttached)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdleBarePollFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
