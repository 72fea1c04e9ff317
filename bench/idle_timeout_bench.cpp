// How long after the caller's last key the inactivity time-out ends a session, on a clock
// sped up N times by faketime (the seconds are fake seconds: real time x N).
//
//   IdleTimeOut/N      the real door on a sample system with the caller on a socketpair:
//                      the list comes up, the caller presses Down once, and the time until
//                      "iNACTIVITY TiME OUT" arrives is measured. Counter: fake_s.
//   IdleTimeOutFloor/N the same measurement of a plain `sleep 300` under the same faketime:
//                      what the method itself reads for exactly 300 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string Faketime(int64_t speed) { return "+0 x" + std::to_string(speed); }

double NowS() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads from fd until text arrives (true) or timeoutS pass.
bool ReadUntil(int fd, const std::string& text, double timeoutS, std::string& got) {
  const double end = NowS() + timeoutS;
  char buf[8192];
  while (got.find(text) == std::string::npos) {
    const double left = end - NowS();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) != 1) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd, int callerFd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  if (callerFd >= 0) {
    dup2(callerFd, 3);
    setenv("FOSSIL_COM1", "fd:3", 1);
  }
  const int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  for (int fd = 4; fd < 256; ++fd) close(fd);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void IdleTimeOut(benchmark::State& state) {
  const int64_t speed = state.range(0);
  for (auto _ : state) {
    const std::string dir = std::filesystem::temp_directory_path() / ("vurirud-idle-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string make = std::string(MKSAMPLE_BINARY) + " " + dir +
                             " --users 20 --exitinfo 1 --baud 38400 --comport 1 --screens " SOURCE_DIR "/screens >/dev/null";
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("mksample failed");
      return;
    }
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    setenv("EZY", dir.c_str(), 1);
    const pid_t pid = Spawn({"faketime", "-f", Faketime(speed), VURIRUD_BINARY}, dir, fds[1]);
    close(fds[1]);
    std::string got;
    bool ok = ReadUntil(fds[0], "\x1b[16;67H    1", 60, got);
    const double bound = 2.0 * 300 / static_cast<double>(speed) + 30;
    if (ok) {
      (void)!write(fds[0], "2", 1);  // the last key: Down
      const double lastKey = NowS();
      ok = ReadUntil(fds[0], "\x1b[16;67H    2", 60, got) &&
           ReadUntil(fds[0], "iNACTIVITY TiME OUT - NEXT TiME MOVE!", bound, got);
      state.counters["fake_s"] = (NowS() - lastKey) * static_cast<double>(speed);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    std::filesystem::remove_all(dir);
    if (!ok) state.SkipWithError("no time-out seen");
  }
}
BENCHMARK(IdleTimeOut)->Arg(2)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void IdleTimeOutFloor(benchmark::State& state) {
  const int64_t speed = state.range(0);
  for (auto _ : state) {
    const double start = NowS();
    const pid_t pid = Spawn({"faketime", "-f", Faketime(speed), "sh", "-c", "sleep 300"}, "", -1);
    waitpid(pid, nullptr, 0);
    state.counters["fake_s"] = (NowS() - start) * static_cast<double>(speed);
  }
}
BENCHMARK(IdleTimeOutFloor)->Arg(2)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
