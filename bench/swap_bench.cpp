// The DOS shell's swap: one swap out and in of the region, to EMS and to SWAP.$$$.
//
//   SwapEms/N      SwapOut + SwapIn through the EMS page frame (16 KB pages, physical
//                  page 0), the region's pages given back and taken again.
//   SwapFile/N     the same through SWAP.$$$ in 32 KB pieces, committed (fsync) each time.
//   Memcpy/N       floor of SwapEms: the same bytes copied out and back with memcpy.
//   PlainFile/N    floor of SwapFile: the same bytes written with write() in one call,
//                  fsync'd, and read back with pread() in one call.
//
// N = 0 stands for the real door's region: the size the door shows in "Allocated N bytes"
// when Alt-J is pressed in a local session on a sample system (measured once, by running
// the real binary on a pty with COMSPEC=/bin/true). The other N are larger regions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/arena.h"
#include "platform/dos/ems.h"
#include "sysop/swap.h"

namespace {

std::string MakeDir() {
  char tmpl[] = "/tmp/swapbench.XXXXXX";
  return mkdtemp(tmpl);
}

// Runs the door on a pty, presses Alt-J and reads the size it allocates; 0 when it fails.
size_t RealRegionBytes() {
  const std::string dir = MakeDir();
  if (std::system((std::string(MKSAMPLE_BINARY) + " " + dir + " --users 100 --screens " SOURCE_DIR
                   "/screens >/dev/null 2>&1").c_str()) != 0)
    return 0;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("EZY", dir.c_str(), 1);
    setenv("COMSPEC", "/bin/true", 1);
    setenv("TERM", "xterm", 1);
    execl(VURIRUD_BINARY, VURIRUD_BINARY, "/L", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  bool pressed = false;
  size_t bytes = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bytes == 0 && std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 200};
    if (poll(&p, 1, 200) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    if (!pressed && seen.find("Torvik UserList") != std::string::npos) {
      pressed = write(master, "\x1bj", 2) == 2;
    }
    size_t at = seen.find("Allocated ");
    if (at != std::string::npos && seen.find(" bytes", at) != std::string::npos)
      bytes = std::strtoul(seen.c_str() + at + 10, nullptr, 10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  std::system(("rm -rf " + dir).c_str());
  return bytes;
}

size_t RegionBytes(int64_t arg) {
  static const size_t real = RealRegionBytes();
  return arg == 0 ? real : static_cast<size_t>(arg);
}

// A region of about bytes in the arena, filled with noise; released at the end.
struct Region {
  explicit Region(size_t bytes) {
    block = static_cast<uint8_t*>(plat::ArenaAlloc(bytes > 16 ? bytes - 16 : 1));
    for (size_t i = 0; i < bytes - 16; i += 64) block[i] = static_cast<uint8_t>(i * 131);
  }
  ~Region() { plat::ArenaFree(block); }
  uint8_t* block;
};

// The swap file goes in a directory of its own.
struct InDir {
  InDir() : dir(MakeDir()) {
    if (getcwd(old, sizeof old) == nullptr || chdir(dir.c_str()) != 0) std::abort();
  }
  ~InDir() {
    if (chdir(old) != 0) std::abort();
    std::system(("rm -rf " + dir).c_str());
  }
  std::string dir;
  char old[4096];
};

void Swap(benchmark::State& state, uint32_t emsKb) {
  const size_t bytes = RegionBytes(state.range(0));
  if (bytes == 0) return state.SkipWithError("the door's region could not be measured");
  InDir in;
  plat::EmsInit(emsKb);
  Region region(bytes);
  if (!SwapPrepare(plat::ArenaTop(), "SWAP.$$$")) return state.SkipWithError("no swap space");
  if (SwapInEms != (emsKb > 0)) state.SkipWithError("swap space of the wrong kind");
  for (auto _ : state) {
    if (!SwapOut()) state.SkipWithError("swap out failed");
    SwapIn();
    benchmark::ClobberMemory();
  }
  state.counters["region_bytes"] = static_cast<double>(SwapBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SwapBytes * 2);
  SwapRelease();
}

void SwapEms(benchmark::State& state) { Swap(state, 1024 * 1024); }
void SwapFile(benchmark::State& state) { Swap(state, 0); }

void Memcpy(benchmark::State& state) {
  const size_t bytes = RegionBytes(state.range(0));
  if (bytes == 0) return state.SkipWithError("the door's region could not be measured");
  std::vector<uint8_t> region(bytes, 1), outside(bytes);
  for (auto _ : state) {
    std::memcpy(outside.data(), region.data(), bytes);
    benchmark::ClobberMemory();
    std::memcpy(region.data(), outside.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.counters["region_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

void PlainFile(benchmark::State& state) {
  const size_t bytes = RegionBytes(state.range(0));
  if (bytes == 0) return state.SkipWithError("the door's region could not be measured");
  InDir in;
  std::vector<uint8_t> region(bytes, 1);
  int fd = open("plain.swp", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (auto _ : state) {
    if (pwrite(fd, region.data(), bytes, 0) != static_cast<ssize_t>(bytes)) state.SkipWithError("write");
    fsync(fd);
    if (pread(fd, region.data(), bytes, 0) != static_cast<ssize_t>(bytes)) state.SkipWithError("read");
    benchmark::ClobberMemory();
  }
  close(fd);
  state.counters["region_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(SwapEms)->Apply(Sizes);
BENCHMARK(Memcpy)->Apply(Sizes);
BENCHMARK(SwapFile)->Apply(Sizes);
BENCHMARK(PlainFile)->Apply(Sizes);

}  // namespace
