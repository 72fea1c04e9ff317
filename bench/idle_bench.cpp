// What the platform's waiting and the FOSSIL write path cost.
//
//   IdleWaitForInputCpu  10 s of WaitForInput loops on a socketpair line with nothing
//                        arriving. Counter cpu_ms: CPU used by the thread (getrusage).
//   IdleBarePollCpu      the same 10 s as a bare poll() loop with a 1 s timeout: the floor.
//   IdleBusyLoopCpu      the same 10 s as a loop of status calls that gives nothing up
//                        (what the door's idle loop would cost without a wait).
//   Transfer64000Fossil  64000 bytes to a reader thread through Fossil19WriteBlock,
//                        waiting with WaitForInput while a block does not fit; with the
//                        kernel's send buffer (arg 0) and with a 4096-byte one.
//   Transfer64000Raw     the same through blocking write() calls: the floor.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/fossil.h"
#include "platform/wait.h"

namespace {

constexpr int kIdleMs = 10000;
constexpr size_t kTransfer = 64000;

// getrusage, for the long idle runs.
double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The thread's CPU clock, fine enough for one transfer.
double ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Arg 0 keeps the kernel's send buffer; any other value sets SO_SNDBUF to it, so the
// writer meets a full buffer as it does on a slow line.
void SetSendBuffer(int fd, const benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  if (size > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// A socketpair behind COM1: [0] the door's end (driver attached), [1] the caller's.
struct AttachedLine {
  int fds[2] = {-1, -1};
  AttachedLine() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
    plat::Fossil04Init(0);
  }
  ~AttachedLine() {
    plat::Fossil05Deinit(0);
    close(fds[0]);
    close(fds[1]);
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

void IdleWaitForInputCpu(benchmark::State& state) {
  AttachedLine line;
  IdleFor(state, [] {
    plat::WaitForInput(1000);
    benchmark::DoNotOptimize(plat::Fossil03Status(0));
  });
}

void IdleBarePollCpu(benchmark::State& state) {
  AttachedLine line;
  IdleFor(state, [&line] {
    pollfd p{line.fds[0], POLLIN, 0};
    benchmark::DoNotOptimize(poll(&p, 1, 1000));
  });
}

void IdleBusyLoopCpu(benchmark::State& state) {
  AttachedLine line;
  IdleFor(state, [] { benchmark::DoNotOptimize(plat::Fossil03Status(0)); });
}

// Reads everything the door sends until kTransfer bytes have come.
std::thread Reader(int fd) {
  return std::thread([fd] {
    std::vector<char> buf(65536);
    size_t got = 0;
    while (got < kTransfer) {
      const ssize_t n = read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
}

void Transfer64000Fossil(benchmark::State& state) {
  AttachedLine line;
  SetSendBuffer(line.fds[0], state);
  std::vector<uint8_t> data(kTransfer, 'x');
  double cpu = 0;
  int64_t writes = 0;
  for (auto _ : state) {
    std::thread reader = Reader(line.fds[1]);
    const double cpu0 = ThreadCpuUs();
    size_t sent = 0;
    while (sent < kTransfer) {
      const uint16_t n = plat::Fossil19WriteBlock(0, data.data() + sent, static_cast<uint16_t>(kTransfer - sent));
      ++writes;
      sent += n;
      if (sent < kTransfer) plat::WaitForInput(3);  // the door's time slice
    }
    cpu += ThreadCpuUs() - cpu0;
    reader.join();
  }
  state.counters["writer_cpu_us"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["write_calls"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
}

void Transfer64000Raw(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  SetSendBuffer(fds[0], state);
  std::vector<uint8_t> data(kTransfer, 'x');
  double cpu = 0;
  for (auto _ : state) {
    std::thread reader = Reader(fds[1]);
    const double cpu0 = ThreadCpuUs();
    size_t sent = 0;
    while (sent < kTransfer) {
      const ssize_t n = write(fds[0], data.data() + sent, kTransfer - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    cpu += ThreadCpuUs() - cpu0;
    reader.join();
  }
  state.counters["writer_cpu_us"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

BENCHMARK(IdleWaitForInputCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdleBarePollCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdleBusyLoopCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Transfer64000Fossil)->Arg(0)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Transfer64000Raw)->Arg(0)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
