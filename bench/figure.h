// Helpers of the figure programs: medians, spawning the floors, the line each figure
// prints (the door's figure, the floor's, their ratio and the target).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace figure {

inline double NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The last two processors this program may use (-1, -1: fewer than two).
inline std::pair<int, int> TwoCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {-1, -1};
  int first = -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &set)) {
      if (first >= 0) return {cpu, first};
      first = cpu;
    }
  return {-1, -1};
}

// Puts a process or thread (0: the calling one) on one processor; nothing when cpu is -1.
inline void PinTo(pid_t pid, int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(pid, sizeof set, &set);
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first line a command prints, as a number; -1 when it prints none.
inline double CommandNumber(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double value = -1;
  if (std::fscanf(p, "%lf", &value) != 1) value = -1;
  pclose(p);
  return value;
}

// One row of the figures table: what, the door's figure, the floor's, the ratio, the target.
inline void Row(const char* what, double door, double floor, const char* unit, const char* target) {
  std::printf("| %s | %.2f %s | %.2f %s | %.2fx | %s |\n", what, door, unit, floor, unit,
              floor > 0 ? door / floor : 0.0, target);
}

// A program started as a node is: its line on descriptor 3 (a socketpair), standard input,
// output and error on /dev/null, the given variables and working directory; the given
// arguments, and on one processor when cpu is not -1. A program without a "/" is looked
// for on PATH.
struct Node {
  pid_t pid = -1;
  int line = -1;  // our end of the socketpair
  std::string received;

  bool Start(const std::string& program, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& cwd, const std::vector<std::string>& args = {}, int cpu = -1) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      dup2(fds[0], 3);
      close_range(4, ~0U, 0);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      PinTo(0, cpu);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[0]);
    line = fds[1];
    return pid > 0;
  }
  // Reads the line until marker has arrived; false after timeoutMs.
  bool WaitFor(const std::string& marker, int timeoutMs) {
    double end = NowUs() + timeoutMs * 1000.0;
    char buf[16384];
    while (received.find(marker) == std::string::npos) {
      if (NowUs() > end) return false;
      pollfd p{line, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(line, buf, sizeof buf);
      if (n <= 0) return false;
      received.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Hangs up and waits for the program to end (killed after a few seconds).
  void End() {
    if (line >= 0) close(line);
    line = -1;
    for (int i = 0; pid > 0 && i < 300; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
      else usleep(10000);
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Node() { End(); }
};

// A sample Ezycom system of `users` users with a remote caller's drop file, made by mksample
// in a fresh directory under /tmp; removed by the caller.
inline std::string MakeSample(int users) {
  char tmpl[] = "/tmp/vurirud_figure.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string make = std::string(MKSAMPLE_BINARY) + " " + dir + " --users " + std::to_string(users) +
                     " --exitinfo 1 --baud 38400 --comport 1 --security 100 --screens " SOURCE_DIR "/screens";
  if (std::system((make + " >/dev/null").c_str()) != 0) return "";
  return dir;
}

// The door for a remote caller on COM1 = descriptor 3, on the sample in dir.
inline std::vector<std::pair<std::string, std::string>> DoorEnv(const std::string& dir) {
  return {{"FOSSIL_COM1", "fd:3"}, {"EZY", dir}};
}

// The record counter of the first list page, the last thing the page sends.
inline const std::string kFirstPage = "\x1b[16;67H    1";

}  // namespace figure
