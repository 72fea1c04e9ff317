// The user list's cost on a base of 65535 users.
//
//   DrawListPage/remote   one page drawn for a caller on a socketpair (a thread reads the
//                         other end). Counters: bytes sent per page, SendText calls per page.
//   DrawListPage/local    the same page in a local session (the local ANSI mirror only).
//   SearchUser/last       SearchUser with the one-character text found only in the last of
//                         65535 records; SearchUser/first the same text found in record 0.
//                         Both include the editor's three 10 ms flash pauses for the typed
//                         character, so last - first is the scan of 65534 records.
//   PlainRead/records     the same USERS.BBS read with read() 128 bytes at a time.
//   PlainRead/whole       the same file with one read() of 8 MB.
//   StartupToFirstPage    the real binary spawned with the caller on a socketpair; time
//                         until the first full list page (the record counter) is on the wire.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "userlist/list_browser.h"
#include "userlist/user_base.h"
#include "userlist/user_records.h"

namespace {

constexpr int kUsers = 65535;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A directory with USERS.BBS and USERSEXT.BBS of kUsers records; the last alias alone holds
// a "~". Record 0 of the second base holds it too.
struct Bases {
  std::string last, first;
  Bases() {
    last = MakeDir();
    first = MakeDir();
    Write(last, false);
    Write(first, true);
  }
  ~Bases() {
    std::system(("rm -rf " + last + " " + first).c_str());
  }
  static std::string MakeDir() {
    char tmpl[] = "/tmp/userlist_bench.XXXXXX";
    return mkdtemp(tmpl);
  }
  static void Write(const std::string& dir, bool matchFirst) {
    std::vector<uint8_t> users, ext;
    users.reserve(size_t{kUsers} * 128);
    ext.reserve(size_t{kUsers} * 320);
    for (int n = 0; n < kUsers; ++n) {
      UsersRecord u;
      UsersExtRecord x;
      bool match = matchFirst ? n == 0 : n == kUsers - 1;
      u.Set(UsersField::Handle, (match ? "Tilde~User " : "Plain User ") + std::to_string(n));
      u.Set(UsersField::SecurityLevel, uint16_t{100});
      x.Set(UsersExtField::Location, "Somewhere " + std::to_string(n % 977));
      users.insert(users.end(), u.bytes.begin(), u.bytes.end());
      ext.insert(ext.end(), x.bytes.begin(), x.bytes.end());
    }
    std::ofstream(dir + "/USERS.BBS", std::ios::binary).write(reinterpret_cast<char*>(users.data()), users.size());
    std::ofstream(dir + "/USERSEXT.BBS", std::ios::binary).write(reinterpret_cast<char*>(ext.data()), ext.size());
  }
};

Bases& TheBases() {
  static Bases bases;
  return bases;
}

void LocalDefaults() {
  SessionRecord = {};
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{1000});
  SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{100});
  SessionRecord.Set(ExitInfo::ComPort, uint8_t{1});
  Config = {};
  Config.Set(ConfigField::InactivityMinutes, uint8_t{10});
  LocalSession = true;
  SetIdleCountdown(600);
  plat::ResetScreen();
  plat::Window(1, 1, plat::kScreenCols, 23);
}

void OpenBase(const std::string& dir) {
  std::string dos = plat::DosFormOfHostPath(dir) + "\\";
  Config.Set(ConfigField::UserBasePath, dos);
  OpenUserBase(dos + "users.bbs", dos + "usersext.bbs");
  LastIndex = kUsers - 1;
  PageTop = 0;
  CursorRow = 0;
}

// A caller on a socketpair whose reader thread counts what arrives.
struct RemoteCaller {
  int door = -1, caller = -1;
  std::atomic<int64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader;
  bool Start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    door = fds[0];
    caller = fds[1];
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(door)).c_str(), 1);
    SessionRecord.Set(ExitInfo::BaudRate, uint16_t{38400});
    reader = std::thread([this] {
      char buf[65536];
      while (!stop) {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(caller, buf, sizeof buf);
        if (n <= 0) break;
        received += n;
      }
    });
    OpenPort();
    return !LocalSession;
  }
  ~RemoteCaller() {
    stop = true;
    if (reader.joinable()) reader.join();
    FossilDeinit();
    LocalSession = true;
    close(caller);
    close(door);
    unsetenv("FOSSIL_COM1");
  }
};

void DrawPages(benchmark::State& state) {
  int64_t page = 0;
  for (auto _ : state) {
    PageTop = static_cast<uint16_t>((page++ % (kUsers / 15)) * 15);
    DrawListPage();
  }
}

void BM_DrawListPageRemote(benchmark::State& state) {
  LocalDefaults();
  OpenBase(TheBases().last);
  RemoteCaller caller;
  if (!caller.Start()) {
    state.SkipWithError("no remote session");
    return;
  }
  int64_t before = caller.received;
  DrawPages(state);
  WaitOutputDrained();
  // The reader thread may still hold the last bytes in flight.
  for (int i = 0; i < 50 && caller.received == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  state.counters["bytes_per_page"] =
      benchmark::Counter(static_cast<double>(caller.received - before) / static_cast<double>(state.iterations()));
  CloseUserBase();
}
BENCHMARK(BM_DrawListPageRemote)->Name("DrawListPage/remote")->Unit(benchmark::kMicrosecond);

void BM_DrawListPageLocal(benchmark::State& state) {
  LocalDefaults();
  OpenBase(TheBases().last);
  DrawPages(state);
  CloseUserBase();
}
BENCHMARK(BM_DrawListPageLocal)->Name("DrawListPage/local")->Unit(benchmark::kMicrosecond);

void Search(benchmark::State& state, const std::string& dir, uint16_t expected) {
  LocalDefaults();
  OpenBase(dir);
  for (auto _ : state) {
    PageTop = 0;
    CursorRow = 0;
    plat::KbdPush(0x297E);  // "~"
    plat::KbdPush(0x1C0D);  // Enter
    SearchUser();
    if (static_cast<uint16_t>(PageTop + CursorRow) != expected) state.SkipWithError("wrong record found");
  }
  CloseUserBase();
}

void BM_SearchLast(benchmark::State& state) { Search(state, TheBases().last, kUsers - 1); }
BENCHMARK(BM_SearchLast)->Name("SearchUser/last")->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SearchFirst(benchmark::State& state) { Search(state, TheBases().first, 0); }
BENCHMARK(BM_SearchFirst)->Name("SearchUser/first")->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PlainReadRecords(benchmark::State& state) {
  std::string name = TheBases().last + "/USERS.BBS";
  char record[128];
  for (auto _ : state) {
    int fd = open(name.c_str(), O_RDONLY);
    int64_t found = -1;
    for (int64_t n = 0; read(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record); ++n) {
      uint8_t len = static_cast<uint8_t>(record[36]);
      if (std::string_view(record + 37, len > 35 ? 35 : len).find('~') != std::string_view::npos) found = n;
    }
    close(fd);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PlainReadRecords)->Name("PlainRead/records")->Unit(benchmark::kMillisecond);

void BM_PlainReadWhole(benchmark::State& state) {
  std::string name = TheBases().last + "/USERS.BBS";
  std::vector<char> buf(size_t{kUsers} * 128);
  for (auto _ : state) {
    int fd = open(name.c_str(), O_RDONLY);
    ssize_t got = read(fd, buf.data(), buf.size());
    close(fd);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_PlainReadWhole)->Name("PlainRead/whole")->Unit(benchmark::kMillisecond);

// Spawns the door for a remote caller on a 100-user sample and waits for the counter of the
// first page; then leaves with Escape.
void BM_StartupToFirstPage(benchmark::State& state) {
  char tmpl[] = "/tmp/userlist_bench_door.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string make = std::string(MKSAMPLE_BINARY) + " " + dir +
                     " --users 100 --exitinfo 1 --baud 38400 --comport 1 --security 100 --screens " SOURCE_DIR
                     "/screens";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("mksample failed");
    return;
  }
  const std::string counter = "\x1b[16;67H    1";
  for (auto _ : state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    int64_t t0 = NowUs();
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      dup2(fds[0], 3);
      for (int fd = 4; fd < 64; ++fd) close(fd);
      setenv("FOSSIL_COM1", "fd:3", 1);
      setenv("EZY", dir.c_str(), 1);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(VURIRUD_BINARY, VURIRUD_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    std::string got;
    char buf[8192];
    bool seen = false;
    while (!seen && NowUs() - t0 < 10'000'000) {
      pollfd p{fds[1], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(fds[1], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      seen = got.find(counter) != std::string::npos;
    }
    state.SetIterationTime(static_cast<double>(NowUs() - t0) / 1e6);
    if (!seen) state.SkipWithError("no list page");
    state.counters["bytes_to_first_page"] = static_cast<double>(got.size());
    ssize_t ignored = write(fds[1], "\x1b", 1);
    (void)ignored;
    // The door shows its closing banner, hangs up and ends; read until it is gone.
    for (int64_t t = NowUs(); pid > 0 && NowUs() - t < 10'000'000;) {
      pollfd p{fds[1], POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        ssize_t n = read(fds[1], buf, sizeof buf);
        (void)n;
      }
      if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(fds[1]);
  }
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_StartupToFirstPage)->Name("StartupToFirstPage")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
