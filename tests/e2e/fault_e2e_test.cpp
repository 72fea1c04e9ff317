// Faults with the real binary: the caller drops or a signal arrives at each stage of a
// session, with and without type-ahead; full disks; FIFOs in place of the BBS files.
// Each row: the door ends in time (timed without reading its output, which a gone caller
// never reads), the drop file is whole, the log is closed, nothing is left behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

constexpr int kReachMs = 15000;  // bound on reaching a stage, not a measured figure
// The door ends within 1 s of a hang-up or signal (2 s from the closing banner, which has
// its own second). A sanitizer build runs several times slower: it gets twice the time.
// The rows assert that with half a second more, for a shared machine under load (the
// drop file's flush alone has taken that long there); the faults they guard against held
// the door for tens of seconds or for good.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEndMs = 2000;
#else
constexpr int kEndMs = 1000;
#endif
constexpr int kLoadedMachineMs = 500;
constexpr char kFirstCounter[] = "\x1b[16;67H    1";
constexpr char kJumpField[] = "\x1b[16;67H\x1b[37;1m\xF9\xF9\xF9\xF9\xF9";
constexpr char kBanner[] = "ZADIDIVORAZI version 0.20";
const std::string kTypeAhead(65536, 'z');  // moves nothing; at most it is typed into a prompt

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// A sample system and the door on it with a caller on a socketpair; the door's end is
// watched through a pidfd, so its end can be timed without reading what it sent.
class Node {
  TempDir temp_;  // first: it outlives the door
  int pidfd_ = -1;

 public:
  // Whatever the door leaves running becomes this process's child, where it can be seen.
  Node() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Node() {
    if (pidfd_ >= 0) close(pidfd_);
  }

  bool Make() {
    if (!MakeSample(dir(), "--users 40 --exitinfo 1 --baud 38400 --comport 1 --security 65535 --opaque "
                           "--screens " SOURCE_DIR "/screens"))
      return false;
    original = ReadBytes(dir() + "/exitinfo.1");
    options.cwd = dir();
    options.env = {{"EZY", dir()}};
    options.caller = CallerLine::Socket;
    // No sysop's terminal unless a row needs one: its output is read only while the
    // test waits on the door.
    options.sysopTerminal = false;
    return true;
  }

  // Starts the door with `options`, which a row may change after Make.
  bool Start() {
    filesBefore = Files(dir());
    if (!door.Start(options)) return false;
    pid = door.pid();
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, door.pid(), 0));
    return pidfd_ >= 0;
  }

  // The door's own process: under faketime or a wrapper (options.binary), its child.
  pid_t DoorPid() const {
    if (options.faketime.empty() && options.binary.empty()) return pid;
    const std::string p = std::to_string(pid);
    const pid_t child = static_cast<pid_t>(std::atoi(ReadText("/proc/" + p + "/task/" + p + "/children").c_str()));
    return child > 0 ? child : pid;
  }

  // Milliseconds from now until the door has ended, reading nothing meanwhile; -1 when
  // it still runs after limitMs.
  int64_t MsUntilEnd(int limitMs) const {
    const int64_t start = NowMs();
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, limitMs) > 0 ? NowMs() - start : -1;
  }
  // The same while the caller reads everything the door sends: the door's exit code and
  // the milliseconds it took, or -1 for both.
  std::pair<int, int64_t> EndReading(int limitMs) {
    const int64_t start = NowMs();
    const int code = door.Wait(limitMs);
    return {code, code < 0 ? -1 : NowMs() - start};
  }
  // Waits until the predicate holds, asking it again after each millisecond of watching
  // the door; false when the door ended first or limitMs passed.
  template <typename Ready>
  bool Until(Ready ready, int limitMs) const {
    const int64_t deadline = NowMs() + limitMs;
    while (!ready()) {
      if (NowMs() > deadline || MsUntilEnd(1) >= 0) return false;
    }
    return true;
  }
  // Bytes the door sent that the caller has not read.
  int Unread() const {
    int n = 0;
    ioctl(door.callerFd(), FIONREAD, &n);
    return n;
  }

  // After the door ended: its code, the drop file whole (the old one, or the new one with
  // only the door's own fields changed), no temporary file, no process of it left.
  void ExpectCleanEnd(int wantCode, const std::string& what) {
    EXPECT_EQ(door.Wait(5000), wantCode) << what;
    const std::vector<unsigned char> now = ReadBytes(dir() + "/exitinfo.1");
    ASSERT_EQ(now.size(), 1028u) << what << ": the drop file is not whole";
    auto doorField = [](size_t i) {  // time left, carrier drops, seconds remaining, time on
      return (i >= 274 && i < 276) || (i >= 336 && i < 340) || (i >= 584 && i < 588) || (i >= 929 && i < 933);
    };
    for (size_t i = 0; i < now.size(); ++i)
      if (!doorField(i)) {
        ASSERT_EQ(now[i], original[i]) << what << ": drop file byte " << i;
      }
    for (const std::string& name : Files(dir())) {
      EXPECT_TRUE(filesBefore.count(name) || name == "TKLOG.1" || name == "error.tk")
          << what << ": left behind: " << name;
    }
    EXPECT_TRUE(NothingLeft()) << what << ": a process of the door's is left";
  }
  // After the door was reaped: no child or orphan of it is left.
  static bool NothingLeft() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
  }
  // The log ends with a whole line; a session that got going ends it with its closing line.
  // Before the session got going there may be no log at all.
  void ExpectLogClosed(bool sessionClosed, const std::string& what) {
    if (!sessionClosed && !PathExists(dir() + "/TKLOG.1")) return;
    const std::string log = ReadText(dir() + "/TKLOG.1");
    ASSERT_GE(log.size(), 2u) << what;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << what << ": the log ends inside a line";
    if (sessionClosed) {
      const size_t last = log.rfind("\r\n", log.size() - 3);
      EXPECT_NE(log.find("Closing Session", last == std::string::npos ? 0 : last), std::string::npos)
          << what << ": the log's last line is not the closing one:\n" << log;
    }
  }

  const std::string& dir() const { return temp_.path(); }

  DoorOptions options;
  DoorProcess door;
  pid_t pid = -1;
  std::vector<unsigned char> original;
  std::set<std::string> filesBefore;
};

// ---- The caller drops or a signal comes, at each stage -----------------------------------

enum class Stage { Start, FirstPage, List, JumpPrompt, SearchPrompt, UserPage, BlockedOutput, ClosingBanner };
enum class Event { Close, Shutdown, Reset, Sigterm, Sighup };

const char* Name(Stage s) {
  switch (s) {
    case Stage::Start: return "Start";
    case Stage::FirstPage: return "FirstPage";
    case Stage::List: return "List";
    case Stage::JumpPrompt: return "JumpPrompt";
    case Stage::SearchPrompt: return "SearchPrompt";
    case Stage::UserPage: return "UserPage";
    case Stage::BlockedOutput: return "BlockedOutput";
    case Stage::ClosingBanner: return "ClosingBanner";
  }
  return "?";
}

const char* Name(Event e) {
  switch (e) {
    case Event::Close: return "Close";
    case Event::Shutdown: return "Shutdown";
    case Event::Reset: return "Reset";
    case Event::Sigterm: return "Sigterm";
    case Event::Sighup: return "Sighup";
  }
  return "?";
}

// Brings the session to the stage; false (with the reason) when it did not get there.
testing::AssertionResult Reach(Node& n, Stage stage) {
  DoorProcess& d = n.door;
  auto fail = [&](const char* what) {
    return testing::AssertionFailure() << "did not reach " << Name(stage) << ": " << what << "\n"
                                       << d.CallerScreen().ScreenText();
  };
  if (stage == Stage::Start) {
    // The first moment the door can answer for: its program runs and SIGTERM and SIGHUP
    // are caught or blocked (between the exec and that, the kernel's default holds).
    auto ready = [&] {
      std::FILE* f = std::fopen(("/proc/" + std::to_string(n.pid) + "/status").c_str(), "r");
      if (!f) return false;
      unsigned long long caught = 0, blocked = 0;
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "SigCgt: %llx", &caught);
        std::sscanf(line, "SigBlk: %llx", &blocked);
      }
      std::fclose(f);
      const unsigned long long both = 1ull << (SIGTERM - 1) | 1ull << (SIGHUP - 1);
      return ((caught | blocked) & both) == both;
    };
    return n.Until(ready, kReachMs) ? testing::AssertionSuccess() : fail("no signal handlers");
  }
  if (stage == Stage::FirstPage) {
    // The first bytes of the list's page have come; the rest is on its way.
    return d.WaitCaller([](const std::string& s) { return !s.empty(); }, kReachMs) ? testing::AssertionSuccess()
                                                                                   : fail("nothing sent");
  }
  if (!d.WaitCallerText(kFirstCounter, kReachMs)) return fail("no list");
  const size_t mark = d.CallerBytes().size();
  auto after = [&](const std::string& needle) {
    return d.WaitCaller([&](const std::string& s) { return s.find(needle, mark) != std::string::npos; }, kReachMs);
  };
  switch (stage) {
    case Stage::List: return testing::AssertionSuccess();
    case Stage::JumpPrompt:
      d.SendCaller("g");
      return after(kJumpField) ? testing::AssertionSuccess() : fail("no jump field");
    case Stage::SearchPrompt:
      d.SendCaller("s");
      return after("\x1b[16;67H") ? testing::AssertionSuccess() : fail("no search field");
    case Stage::UserPage:
      d.SendCaller("\r");
      return after("r0ck enter") ? testing::AssertionSuccess() : fail("no user page");
    case Stage::ClosingBanner:
      d.SendCaller("\x1b");
      return after(kBanner) ? testing::AssertionSuccess() : fail("no banner");
    case Stage::BlockedOutput: {
      // Eight rebuilds of the page and nothing read: the door's small send buffer fills
      // within the first. It is blocked once its unread output stops growing.
      d.SendCaller(std::string(8, '\x12'));
      int last = -1, steady = 0;
      const bool blocked = n.Until(
          [&] {
            const int now = n.Unread();
            steady = now > 0 && now == last ? steady + 1 : 0;
            last = now;
            return steady >= 100;  // 100 ms unchanged
          },
          kReachMs);
      return blocked ? testing::AssertionSuccess() : fail("output never blocked");
    }
    default: return fail("unknown stage");
  }
}

void Fire(Node& n, Event e) {
  switch (e) {
    case Event::Close: n.door.CloseCaller(); break;
    case Event::Shutdown: shutdown(n.door.callerFd(), SHUT_RDWR); break;
    case Event::Reset:
      // Closing with the door's output unread makes the door's next read ECONNRESET (where
      // the door has sent nothing unread, this is a plain close).
      n.door.CloseCaller();
      break;
    case Event::Sigterm: kill(n.DoorPid(), SIGTERM); break;
    case Event::Sighup: kill(n.DoorPid(), SIGHUP); break;
  }
}

using EndCase = std::tuple<Stage, Event, bool>;

class EndAtStage : public testing::TestWithParam<EndCase> {};

TEST_P(EndAtStage, DoorEndsInTimeAndLeavesEverythingWhole) {
  const auto [stage, event, typeAhead] = GetParam();
  const std::string what = std::string(Name(stage)) + "/" + Name(event) + (typeAhead ? "/type-ahead" : "");
  Node n;
  ASSERT_TRUE(n.Make());
  if (stage == Stage::BlockedOutput) n.options.doorSendBuffer = 4096;
  ASSERT_TRUE(n.Start());
  ASSERT_TRUE(Reach(n, stage));
  if (typeAhead) n.door.SendCaller(kTypeAhead);
  Fire(n, event);
  // From the closing banner the door has its banner's second to finish.
  const int bound = (stage == Stage::ClosingBanner ? 2 * kEndMs : kEndMs) + kLoadedMachineMs;
  const int64_t took = n.MsUntilEnd(5000);
  ASSERT_GE(took, 0) << what << ": still running 5 s after the event";
  EXPECT_LE(took, bound) << what << ": ended " << took << " ms after the event";
  n.ExpectCleanEnd(0, what);
  n.ExpectLogClosed(stage != Stage::Start, what);
}

std::string CaseName(const testing::TestParamInfo<EndCase>& info) {
  const auto [stage, event, typeAhead] = info.param;
  return std::string(Name(stage)) + "_" + Name(event) + (typeAhead ? "_TypeAhead" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EndAtStage,
    testing::Combine(testing::Values(Stage::Start, Stage::FirstPage, Stage::List, Stage::JumpPrompt,
                                     Stage::SearchPrompt, Stage::UserPage, Stage::BlockedOutput,
                                     Stage::ClosingBanner),
                     testing::Values(Event::Close, Event::Shutdown, Event::Reset, Event::Sigterm, Event::Sighup),
                     testing::Bool()),
    CaseName);

// ---- The caller drops or a signal comes while the console is busy ------------------------

// The idle monitor runs (its screen comes with 30 s of the allowance left), the sysop's
// shell runs (swapped to EMS, or to SWAP.$$$, or a shell that ignores SIGHUP), or the
// sysop's terminal has stopped reading while the caller paged. A caller's hang-up under
// the shell waits for the shell to end; an end request hangs the shell up.
enum class Busy { IdleMonitor, Shell, ShellSwapFile, ShellIgnoringHangUp, StalledSysop };

const char* Name(Busy b) {
  switch (b) {
    case Busy::IdleMonitor: return "IdleMonitor";
    case Busy::Shell: return "Shell";
    case Busy::ShellSwapFile: return "ShellSwapFile";
    case Busy::ShellIgnoringHangUp: return "ShellIgnoringHangUp";
    case Busy::StalledSysop: return "StalledSysop";
  }
  return "?";
}

bool IsShell(Busy b) { return b == Busy::Shell || b == Busy::ShellSwapFile || b == Busy::ShellIgnoringHangUp; }

// A shell hung up by the door and still there after this grace is killed.
constexpr int kHangUpGraceMs = 2000;

constexpr char kShellPrompt[] = "SHELL$";

using BusyCase = std::tuple<Busy, Event>;

class EndWhileBusy : public testing::TestWithParam<BusyCase> {};

TEST_P(EndWhileBusy, DoorEndsInTimeAndLeavesEverythingWhole) {
  const auto [busy, event] = GetParam();
  const std::string what = std::string(Name(busy)) + "/" + Name(event);
  Node n;
  ASSERT_TRUE(n.Make());
  DoorProcess& d = n.door;
  if (busy == Busy::IdleMonitor) n.options.faketime = "+0 x20";  // the idle allowance in seconds
  if (busy != Busy::IdleMonitor) n.options.sysopTerminal = true;
  if (IsShell(busy)) {
    // The interactive shell reads ENV at its start: the stubborn one ignores its hang-up.
    const std::string env = n.dir() + "/shellrc";
    WriteText(env, busy == Busy::ShellIgnoringHangUp ? "trap '' HUP\n" : "");
    n.options.env.insert(n.options.env.end(), {{"COMSPEC", "/bin/sh"},
                                               {"EMS_KB", busy == Busy::Shell ? "4096" : "0"},
                                               {"PS1", std::string(kShellPrompt) + " "},
                                               {"ENV", env}});
  }
  ASSERT_TRUE(n.Start());
  ASSERT_TRUE(Reach(n, Stage::List));
  switch (busy) {
    case Busy::IdleMonitor:
      ASSERT_TRUE(d.WaitCaller([&](const std::string&) { return d.CallerScreen().Contains("heartbeat monitor"); },
                               4 * kReachMs))
          << what << ": no monitor\n" << d.CallerScreen().ScreenText();
      break;
    case Busy::Shell:
    case Busy::ShellSwapFile:
    case Busy::ShellIgnoringHangUp:
      d.SendSysop("\x1bj");
      ASSERT_TRUE(d.WaitSysopText(kShellPrompt, kReachMs)) << what << ": no shell\n" << d.SysopScreen().ScreenText();
      ASSERT_TRUE(d.WaitCallerText("SysOp shelled 2 D0S", kReachMs)) << what;
      ASSERT_EQ(PathExists(n.dir() + "/SWAP.$$$"), busy != Busy::Shell) << what;
      break;
    case Busy::StalledSysop:
      d.StallSysop();
      for (int page = 1; page <= 60; ++page) {  // between the list's first two pages
        const size_t mark = d.CallerBytes().size();
        d.SendCaller(page % 2 ? "6" : "4");
        ASSERT_TRUE(d.WaitCaller([&](const std::string& s) { return s.find("\x1b[16;67H", mark) != std::string::npos; },
                                 kReachMs))
            << what << ": page " << page << " never came";
      }
      break;
  }
  Fire(n, event);
  int bound = kEndMs + kLoadedMachineMs;
  if (IsShell(busy) && event == Event::Close) {
    // The sysop works on after the caller's hang-up; the bound counts from the shell's end.
    EXPECT_LT(n.MsUntilEnd(300), 0) << what << ": the door did not wait for the shell";
    d.SendSysop("exit\r");
  } else if (busy == Busy::ShellIgnoringHangUp) {
    bound += kHangUpGraceMs;  // killed after the grace
  }
  const int64_t took = n.MsUntilEnd(5000);
  ASSERT_GE(took, 0) << what << ": still running 5 s after the event";
  EXPECT_LE(took, bound) << what << ": ended " << took << " ms after the event";
  n.ExpectCleanEnd(0, what);
  n.ExpectLogClosed(true, what);
  EXPECT_NE(ReadText(n.dir() + "/TKLOG.1").find("[SYS] user dropped carrier"), std::string::npos)
      << what << ": the session did not end on the event";
}

INSTANTIATE_TEST_SUITE_P(Faults, EndWhileBusy,
                         testing::Values(BusyCase{Busy::IdleMonitor, Event::Close},
                                         BusyCase{Busy::IdleMonitor, Event::Sigterm},
                                         BusyCase{Busy::Shell, Event::Close}, BusyCase{Busy::Shell, Event::Sigterm},
                                         BusyCase{Busy::Shell, Event::Sighup},
                                         BusyCase{Busy::ShellSwapFile, Event::Close},
                                         BusyCase{Busy::ShellSwapFile, Event::Sigterm},
                                         BusyCase{Busy::ShellIgnoringHangUp, Event::Sigterm},
                                         BusyCase{Busy::StalledSysop, Event::Close}),
                         [](const auto& info) {
                           return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param));
                         });

// ---- Signals the door has no use for ------------------------------------------------------

// The stop signals would stop the door for good (it has no job control: a hang-up would go
// unseen and the node stay held) and SIGXFSZ would kill it. Each is ignored: the list still
// answers, and the caller's hang-up still ends the session in time. The sysop's shell gets
// them back at their defaults, as the door's other signal settings. The door runs as a job
// of a shell on the sysop's terminal: the kernel stops no process of an orphaned group.
struct UnservedRow {
  const char* name;
  int signal;
};

class UnservedSignal : public testing::TestWithParam<UnservedRow> {};

TEST_P(UnservedSignal, IsIgnoredAndTheShellHasItAtItsDefault) {
  const UnservedRow& row = GetParam();
  TempDir probeDir;  // the probe's report, apart from the node's files
  const std::string report = probeDir / "probe.txt";
  Node n;
  ASSERT_TRUE(n.Make());
  n.options.sysopTerminal = true;
  n.options.binary = TEST_PROGRAMS_DIR "/job_shell";
  n.options.args = {VURIRUD_BINARY};
  n.options.env.insert(n.options.env.end(),
                       {{"COMSPEC", TEST_PROGRAMS_DIR "/exec_probe"}, {"EMS_KB", "4096"}, {"PROBE_OUT", report}});
  ASSERT_TRUE(n.Start());
  ASSERT_TRUE(Reach(n, Stage::List));
  DoorProcess& d = n.door;
  ASSERT_EQ(kill(n.DoorPid(), row.signal), 0);
  const size_t mark = d.CallerBytes().size();
  d.SendCaller("6");
  ASSERT_TRUE(d.WaitCaller([&](const std::string& s) { return s.find("\x1b[16;67H", mark) != std::string::npos; },
                           kReachMs))
      << row.name << ": the list does not answer";

  // The shell (a probe that reports its ignored signals and leaves) and back.
  d.SendSysop("\x1bj");
  ASSERT_TRUE(n.Until([&] { return ReadText(report).find("cwd=") != std::string::npos; }, kReachMs))
      << row.name << ": the probe did not run";
  const unsigned long ignored = std::strtoul(ReadText(report).substr(ReadText(report).find("sigign=") + 7).c_str(),
                                             nullptr, 16);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGINT, SIGQUIT, SIGPIPE})
    EXPECT_EQ((ignored >> (sig - 1)) & 1, 0u) << row.name << ": " << strsignal(sig) << " still ignored in the shell";
  ASSERT_TRUE(d.WaitCaller([](const std::string& s) { return s.rfind("\x1b[35m" + std::string(19, ' ')) != std::string::npos; },
                           kReachMs))
      << row.name << ": the door did not come back";

  Fire(n, Event::Close);
  const int64_t took = n.MsUntilEnd(5000);
  ASSERT_GE(took, 0) << row.name << ": still running 5 s after the hang-up";
  EXPECT_LE(took, kEndMs + kLoadedMachineMs) << row.name << ": ended " << took << " ms after the hang-up";
  n.ExpectCleanEnd(0, row.name);
  n.ExpectLogClosed(true, row.name);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnservedSignal,
                         testing::Values(UnservedRow{"SIGTSTP", SIGTSTP}, UnservedRow{"SIGTTIN", SIGTTIN},
                                         UnservedRow{"SIGTTOU", SIGTTOU}, UnservedRow{"SIGXFSZ", SIGXFSZ}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file-size limit for the door alone, while it is started: the limit is inherited.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// A log at the file-size limit: its next line cannot be written. That is a write failure
// (101) through the error handler, not an end by SIGXFSZ; the drop file stays whole.
TEST(FileSizeLimit, AWriteBeyondItIsAWriteFailure) {
  Node n;
  ASSERT_TRUE(n.Make());
  constexpr size_t kLimit = 64 * 1024;
  std::string log;
  while (log.size() + 32 <= kLimit) log += "01-01-24 00:00:00 an old line\r\n";
  log.resize(kLimit, ' ');
  WriteText(n.dir() + "/TKLOG.1", log);
  {
    ScopedFileSizeLimit limit(kLimit);
    ASSERT_TRUE(n.Start());
  }
  const auto [code, took] = n.EndReading(5000);
  ASSERT_GE(took, 0) << "still running after 5 s";
  EXPECT_EQ(code, 101);
  n.ExpectCleanEnd(101, "file-size limit");
  EXPECT_NE(ReadText(n.dir() + "/error.tk").find("CODE:101"), std::string::npos) << ReadText(n.dir() + "/error.tk");
}

// ---- Full disks -----------------------------------------------------------------------

// A small tmpfs mounted over the node's directory, removed with the test.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Takes every free block; a file created now gets no room for its first byte.
  void Fill() const {
    const int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string block(4096, '\0');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

enum class FullWhen { AtStart, AtHangup, AtCapture };

struct FullDiskRow {
  const char* name;
  FullWhen when;
};

class FullDisk : public testing::TestWithParam<FullDiskRow> {};

// Full from the start: the log cannot be written. Full by the hang-up: neither the new
// drop file nor the error record can. Full by the sysop's Alt-S: nor the capture. Each ends as a write failure (101), with the old drop
// file whole, no temporary file, and an error record that is whole or absent.
TEST_P(FullDisk, WriteFailsCleanly) {
  const FullDiskRow& row = GetParam();
  Node n;
  SmallDisk disk(n.dir());
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(n.Make());
  if (row.when == FullWhen::AtStart) disk.Fill();
  n.options.sysopTerminal = row.when == FullWhen::AtCapture;
  ASSERT_TRUE(n.Start());
  n.filesBefore.insert({"filler", "TORVIK.CAP"});
  if (row.when != FullWhen::AtStart) {
    ASSERT_TRUE(Reach(n, Stage::List));
    disk.Fill();
    if (row.when == FullWhen::AtHangup) n.door.CloseCaller();
    if (row.when == FullWhen::AtCapture) n.door.SendSysop("\x1bs");
  }
  const int64_t took = n.EndReading(5000).second;
  ASSERT_GE(took, 0) << row.name << ": still running after 5 s";
  if (row.when == FullWhen::AtCapture) {
    // The error record cannot be written either: the failure shows on the sysop's screen.
    std::string shown = n.door.SysopScreen().ScreenText();
    std::erase(shown, '\n');
    EXPECT_NE(shown.find("RuNTiMe eRRoR 101"), std::string::npos) << row.name << "\n" << n.door.SysopScreen().ScreenText();
  }
  if (row.when != FullWhen::AtStart) {
    EXPECT_LE(took, kEndMs + kLoadedMachineMs) << row.name;
    n.ExpectLogClosed(false, row.name);
  }
  n.ExpectCleanEnd(101, row.name);
  if (PathExists(n.dir() + "/error.tk")) {
    const std::string record = ReadText(n.dir() + "/error.tk");
    EXPECT_TRUE(record.size() >= 2 && record.substr(record.size() - 2) == "\r\n")
        << row.name << ": error.tk holds a cut line: " << testing::PrintToString(record);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FullDisk,
    testing::Values(FullDiskRow{"Log", FullWhen::AtStart}, FullDiskRow{"DropFile", FullWhen::AtHangup},
                    FullDiskRow{"Capture", FullWhen::AtCapture}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Something other than a file in place of a BBS file ---------------------------------

class NotAFile : public testing::TestWithParam<const char*> {
 protected:
  struct End {
    int code = -1;
    int64_t ms = -1;  // from the start; -1: still running after 5 s
  };
  // Starts the door with the file replaced, the caller reading all it is sent.
  static End RunWith(const char* file, bool fifo) {
    Node n;
    EXPECT_TRUE(n.Make());
    const std::string path = n.dir() + "/" + file;
    unlink(path.c_str());
    EXPECT_EQ(fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0) << path;
    EXPECT_TRUE(n.Start());
    const auto [code, took] = n.EndReading(5000);
    EXPECT_TRUE(n.NothingLeft()) << file << ": a process of the door's is left";
    if (std::string(file) != "exitinfo.1") {
      EXPECT_EQ(ReadBytes(n.dir() + "/exitinfo.1").size(), 1028u) << file << ": the drop file is not whole";
    }
    return {code, took};
  }
};

// A FIFO (or any other non-file) fails as a directory in that place fails: with the same
// code, and never blocking the door (about a second longer than the directory took at most).
TEST_P(NotAFile, FailsAsADirectoryThere) {
  const char* file = GetParam();  // in the system directory
  const End directory = RunWith(file, false);
  ASSERT_GE(directory.ms, 0) << file << " as a directory: still running after 5 s";
  const End fifo = RunWith(file, true);
  ASSERT_GE(fifo.ms, 0) << file << " as a FIFO: still running after 5 s";
  EXPECT_EQ(fifo.code, directory.code) << file;
  EXPECT_LE(fifo.ms, directory.ms + kEndMs + kLoadedMachineMs) << file;
}

INSTANTIATE_TEST_SUITE_P(Faults, NotAFile, testing::Values("exitinfo.1", "CONFIG.EZY", "pelvor.ctl", "USERS.BBS"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

}  // namespace
