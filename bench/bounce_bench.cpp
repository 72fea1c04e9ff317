// The bouncing Enter prompt as a remote caller sees it: how often a new frame arrives.
//
//   BounceFrames/0   the door's WaitEnterBounce with the caller on a socketpair; a caller
//                    thread reads, stamps each frame's arrival ("r0ck enter") and sends
//                    Enter after 25 frames. Counters: median and max ms between frames.
//   BounceFrames/1   the same over loopback TCP.
//   BounceFloor/N    the floor: a loop that writes one frame and sleeps 200 ms, to the same
//                    reader on the same kind of line.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "door/fossil_port.h"
#include "door/line_editor.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/terminal/screen.h"
#include "remote_session.h"
#include "startup/session.h"

namespace {

constexpr int kFrames = 25;
constexpr char kFrameMark[] = "r0ck enter";

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// [0] the door's end, [1] the caller's.
bool LinePair(bool tcp, int fds[2]) {
  if (!tcp) return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  fds[1] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fds[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  fds[0] = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fds[0] >= 0;
}

// Reads until kFrames frames came, stamping each; then sends Enter (when asked) and reads
// on until the line closes or goes quiet.
std::vector<double> ReadFrames(int fd, bool sendEnter) {
  std::vector<int64_t> stamps;
  std::string window;
  char buf[4096];
  while (static_cast<int>(stamps.size()) < kFrames) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    window.append(buf, static_cast<size_t>(n));
    for (size_t at = window.find(kFrameMark); at != std::string::npos; at = window.find(kFrameMark)) {
      stamps.push_back(NowUs());
      window.erase(0, at + sizeof kFrameMark - 1);
    }
    if (window.size() > 64) window.erase(0, window.size() - 64);
  }
  if (sendEnter) (void)!write(fd, "\r", 1);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) != 1 || read(fd, buf, sizeof buf) <= 0) break;
  }
  std::vector<double> gaps;
  for (size_t i = 1; i < stamps.size(); ++i) gaps.push_back((stamps[i] - stamps[i - 1]) / 1000.0);
  return gaps;
}

void Report(benchmark::State& state, std::vector<double> gaps) {
  if (gaps.size() + 1 < static_cast<size_t>(kFrames)) {
    state.SkipWithError("frames lost");
    return;
  }
  std::sort(gaps.begin(), gaps.end());
  state.counters["median_ms"] = gaps[gaps.size() / 2];
  state.counters["max_ms"] = gaps.back();
  state.counters["frames"] = static_cast<double>(gaps.size() + 1);
}

void BounceFrames(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  for (auto _ : state) {
    int fds[2] = {-1, -1};
    if (!LinePair(tcp, fds)) {
      state.SkipWithError("no line");
      return;
    }
    if (!StartRemoteSession(fds[0])) {
      state.SkipWithError("no remote session");
      return;
    }
    std::vector<double> gaps;
    std::thread caller([&] { gaps = ReadFrames(fds[1], true); });
    WaitEnterBounce();
    caller.join();
    FossilDeinit();
    close(fds[0]);
    close(fds[1]);
    unsetenv("FOSSIL_COM1");
    Report(state, gaps);
  }
}
BENCHMARK(BounceFrames)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BounceFloor(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  for (auto _ : state) {
    int fds[2] = {-1, -1};
    if (!LinePair(tcp, fds)) {
      state.SkipWithError("no line");
      return;
    }
    std::vector<double> gaps;
    std::thread caller([&] { gaps = ReadFrames(fds[1], false); });
    const std::string frame = std::string("\x1b[5;10H\x1b[0;31m(\x1b[1m") + kFrameMark + "\x1b[0;31m)";
    for (int i = 0; i < kFrames; ++i) {
      (void)!write(fds[0], frame.data(), frame.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    shutdown(fds[0], SHUT_RDWR);
    caller.join();
    close(fds[0]);
    close(fds[1]);
    Report(state, gaps);
  }
}
BENCHMARK(BounceFloor)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
