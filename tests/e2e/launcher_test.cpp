// The socat telnet launcher of contrib/: one door per connection on a loopback port, each
// on its own node of the pool, callers beyond the pool told and disconnected.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "real_clock.h"
#include "sample_system.h"
#include "shell_command.h"
#include "term_view.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr char kListTitle[] = "Torvik UserList";

// A telnet caller on a loopback connection.
class Caller {
 public:
  // A caller on an open descriptor (a pty).
  Caller(int fd, bool) : fd_(fd), connected_(fd >= 0) {}
  explicit Caller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Caller() { Close(); }
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Reads until done(received) holds (true), the door's side closes or the time is up.
  bool WaitUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = kTimeoutMs) {
    const int64_t deadline = RealMs() + timeoutMs;
    while (!done(got_)) {
      if (closed_ || !ReadSome(deadline)) return false;
    }
    return true;
  }
  bool WaitFor(const std::string& needle) {
    return WaitUntil([&needle](const std::string& s) { return s.find(needle) != std::string::npos; });
  }
  // Reads until the door's side closes; false when the time runs out first.
  bool WaitClosed(int timeoutMs = kTimeoutMs) {
    const int64_t deadline = RealMs() + timeoutMs;
    while (!closed_) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  const std::string& got() const { return got_; }

 private:
  bool ReadSome(int64_t deadline) {
    const int64_t left = deadline - RealMs();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0)
      closed_ = true;
    else
      got_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false, closed_ = false;
  std::string got_;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// A launcher of contrib/ (vurirud-telnetd unless told) in its own process group, its log
// in a file; env is set last (VURIRUD_NODES among them is 1-3 unless it says otherwise).
class Listener {
 public:
  Listener(const std::string& ezy, const std::string& locks, const std::string& log,
           const std::string& line = "telnet", const std::string& script = "vurirud-telnetd",
           const std::string& arg = "", const Env& env = {})
      : port_(FreeLoopbackPort()) {
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(logFd, 1);
      dup2(logFd, 2);
      setenv("VURIRUD", VURIRUD_BINARY, 1);
      setenv("EZY", ezy.c_str(), 1);
      setenv("VURIRUD_NODES", "1-3", 1);
      setenv("VURIRUD_LOCKS", locks.c_str(), 1);
      setenv("VURIRUD_BIND", "127.0.0.1", 1);
      setenv("VURIRUD_PORT", std::to_string(port_).c_str(), 1);
      setenv("VURIRUD_LINE", line.c_str(), 1);
      setenv("VURIRUD_DEFAULTS", "/nonexistent", 1);  // never this machine's settings
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      const std::string path = std::string(SOURCE_DIR "/contrib/") + script;
      execl(path.c_str(), script.c_str(), arg.empty() ? nullptr : arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Listener() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  // Connects once the listener takes connections.
  std::unique_ptr<Caller> Connect() {
    const int64_t deadline = RealMs() + kTimeoutMs;
    for (;;) {
      auto caller = std::make_unique<Caller>(port_);
      if (caller->connected() || RealMs() > deadline) return caller;
      poll(nullptr, 0, 20);  // socat is still starting
    }
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

struct timespec ModTime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int node = 1; node <= 3; ++node) {
      ASSERT_TRUE(MakeSample(dir.path(), "--users 20 --comport 1 --baud 38400 --exitinfo " + std::to_string(node)));
      dropTimes[node - 1] = ModTime(dir / ("exitinfo." + std::to_string(node)));
    }
  }
  TempDir dir;
  std::array<struct timespec, 3> dropTimes{};
};

TEST_F(LauncherTest, ThreeCallersGetThreeNodesAndAFourthIsTurnedAway) {
  std::filesystem::create_directory(dir / "locks");
  Listener listener(dir.path(), dir / "locks", dir / "listener.log");

  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 3; ++i) callers.push_back(listener.Connect());
  for (auto& c : callers) ASSERT_TRUE(c->WaitFor(kListTitle)) << c->got();

  auto fourth = listener.Connect();
  EXPECT_TRUE(fourth->WaitClosed());
  EXPECT_EQ(fourth->got(), "All nodes are busy. Please call again later.\r\n");

  // The telnet offer came first: each door speaks telnet on the inherited socket.
  for (auto& c : callers) {
    EXPECT_EQ(c->got().rfind("\xFF\xFB\x01", 0), 0u);
    c->Send("\x1b");
    EXPECT_TRUE(c->WaitClosed()) << "the caller's door ended";
  }
  for (int node = 1; node <= 3; ++node) {
    const std::string n = std::to_string(node);
    const std::string log = ReadText(dir / ("TKLOG." + n));
    EXPECT_TRUE(Has(log, "Starting Session [NODE:00" + n + "]")) << log;
    EXPECT_TRUE(Has(log, "Closing Session")) << log;
    EXPECT_EQ(log.find("Starting Session"), log.rfind("Starting Session")) << "one caller on node " << n;
    const struct timespec t = ModTime(dir / ("exitinfo." + n));
    EXPECT_TRUE(t.tv_sec != dropTimes[node - 1].tv_sec || t.tv_nsec != dropTimes[node - 1].tv_nsec)
        << "the drop file of node " << n << " was written back";
  }
  // Every node is free again, also after a connection that closes before its door is up.
  listener.Connect()->Close();
  auto again = listener.Connect();
  EXPECT_TRUE(again->WaitFor(kListTitle)) << again->got();
  again->Send("\x1b");
  EXPECT_TRUE(again->WaitClosed());

  const std::string log = ReadText(dir / "listener.log");
  for (const char* said : {"vurirud-node: node 1 for 127.0.0.1", "vurirud-node: node 2", "vurirud-node: node 3",
                           "vurirud-node: all nodes busy", "vurirud node 2: ZADIDIVORAZI version 0.20",
                           "\u25A0 Got Carrier [PORT:1]"})
    EXPECT_TRUE(Has(log, said)) << said << " in\n" << log;
}

// The launcher as inetd runs it: the caller's socket on descriptors 0, 1 and 2, nothing
// else open, an environment of its own (PATH and env).
class InetdCall {
 public:
  explicit InetdCall(const Env& env, const std::vector<std::string>& argv = {SOURCE_DIR "/contrib/vurirud-node"}) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      for (int fd = 0; fd < 3; ++fd) dup2(sv[1], fd);
      for (int fd = 3; fd < 256; ++fd) close(fd);
      clearenv();
      setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
      setenv("VURIRUD_DEFAULTS", "/nonexistent", 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(sv[1]);
    caller_ = std::make_unique<Caller>(sv[0], true);
  }
  ~InetdCall() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Caller& caller() { return *caller_; }
  // The launcher's (or the door's) exit code, once the caller's side has closed.
  int ExitCode() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<Caller> caller_;
};

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Waits until the file holds needle `times` times; its text then (or at the deadline).
std::string WaitForLog(const std::string& path, const std::string& needle, size_t times = 1) {
  std::string text;
  for (const int64_t end = RealMs() + kTimeoutMs; RealMs() < end; poll(nullptr, 0, 20)) {
    text = ReadText(path);
    if (Count(text, needle) >= times) break;
  }
  return text;
}

// What no caller may receive: the launcher's and the door's own lines.
void ExpectNoLogText(const std::string& bytes, const std::string& what) {
  for (const char* line : {"vurirud-node", "vurirud node", "Got Carrier", "FOUND", "\xFE "})
    EXPECT_EQ(bytes.find(line), std::string::npos) << what << ": " << line;
  // The door's closing banner is the caller's; its start banner is not.
  EXPECT_EQ(Count(bytes, "version 0.20 - user list door"), 1u) << what;
}

// A stand-in for syslog's logger on PATH: its arguments and what it reads, in a file.
std::string LoggerStub(const TempDir& dir) {
  const std::string bin = dir / "stub-bin";
  std::filesystem::create_directory(bin);
  WriteText(bin + "/logger", "#!/bin/sh\n{ echo \"logger $*\"; cat; } >>'" + (dir / "syslog") + "'\n");
  chmod((bin + "/logger").c_str(), 0755);
  return bin + ":/usr/sbin:/usr/bin:/sbin:/bin";
}

// Three calls on one node, each after a drop file that would spoil it if it were used:
// none, a short one, one with no time left. Each call gets a fresh copy of VURIRUD_DROP,
// put in place whole, and sees the list; the template never changes; no log line reaches
// a caller, and the log lines are in the file, syslog or the listener's log.
TEST_F(LauncherTest, EveryCallOnANodeStartsFromTheDropTemplate) {
  const std::string guest = dir / "guest.drop";
  std::filesystem::rename(dir / "exitinfo.1", guest);
  const std::vector<unsigned char> template_ = ReadBytes(guest);
  TempDir noTime;
  ASSERT_TRUE(MakeSample(noTime.path(), "--users 1 --exitinfo 1 --comport 1 --baud 38400 --timeleft 0"));
  const std::vector<std::vector<unsigned char>> spoilers = {{}, std::vector<unsigned char>(100, 7),
                                                            ReadBytes(noTime / "exitinfo.1")};
  enum class Via { Inetd, Socat };
  struct Row {
    const char* name;
    Via via;
    bool logFile;      // VURIRUD_LOG set
    std::string log;   // where the lines are
  };
  const std::vector<Row> rows = {
      {"inetd, VURIRUD_LOG", Via::Inetd, true, dir / "node.log"},
      {"inetd, syslog", Via::Inetd, false, dir / "syslog"},
      {"socat, the listener's log", Via::Socat, false, dir / "listener.log"},
      {"socat, VURIRUD_LOG", Via::Socat, true, dir / "node.log"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* old : {"node.log", "syslog", "listener.log", "TKLOG.1"}) std::filesystem::remove(dir / old);
    Env env = {{"VURIRUD", VURIRUD_BINARY}, {"EZY", dir.path()},   {"VURIRUD_NODES", "1"},
               {"VURIRUD_LOCKS", dir / "locks"}, {"VURIRUD_DROP", guest}};
    if (row.logFile) env.push_back({"VURIRUD_LOG", dir / "node.log"});
    if (row.via == Via::Inetd && !row.logFile) env.push_back({"PATH", LoggerStub(dir)});
    std::unique_ptr<Listener> listener;
    if (row.via == Via::Socat)
      listener = std::make_unique<Listener>(dir.path(), dir / "locks", dir / "listener.log", "telnet",
                                            "vurirud-telnetd", "", env);

    for (size_t call = 0; call < spoilers.size(); ++call) {
      SCOPED_TRACE("call " + std::to_string(call + 1));
      std::filesystem::remove(dir / "exitinfo.1");
      std::filesystem::remove(dir / "previous");
      if (call > 0) {
        WriteBytes(dir / "exitinfo.1", spoilers[call]);
        std::filesystem::create_hard_link(dir / "exitinfo.1", dir / "previous");
      }
      std::unique_ptr<InetdCall> inetd;
      std::unique_ptr<Caller> connected;
      if (row.via == Via::Inetd) inetd = std::make_unique<InetdCall>(env);
      else connected = listener->Connect();
      Caller& caller = inetd ? inetd->caller() : *connected;
      ASSERT_TRUE(caller.WaitFor(kListTitle)) << caller.got();
      caller.Send("\x1b");
      ASSERT_TRUE(caller.WaitClosed());
      if (inetd) {
        EXPECT_EQ(inetd->ExitCode(), 0);
      }
      ExpectNoLogText(caller.got(), "the caller's bytes");
      if (call > 0) {
        EXPECT_EQ(ReadBytes(dir / "previous"), spoilers[call]) << "the old file replaced, not rewritten";
      }
      EXPECT_EQ(ReadBytes(guest), template_) << "the template is never changed";
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".exitinfo")) << "left behind: " << e.path();
    EXPECT_EQ(Count(ReadText(dir / "TKLOG.1"), "Starting Session [NODE:001]"), 3u);

    const std::string log = WaitForLog(row.log, "\u25A0 Got Carrier [PORT:1]", 3);
    EXPECT_EQ(Count(log, "vurirud-node: node 1"), 3u) << log;
    EXPECT_EQ(Count(log, "vurirud node 1: \u25A0 Got Carrier [PORT:1]\n"), 3u) << log;
    EXPECT_EQ(Count(log, "vurirud node 1: FOUND\n"), 3u) << "one message a line\n" << log;
    if (row.log == dir / "syslog") {
      EXPECT_TRUE(Has(log, "logger -t vurirud --id=")) << log;
      EXPECT_TRUE(Has(log, " -p daemon.info")) << log;
    }
    if (row.logFile) {
      // A line of the file: its time, then the node's.
      const size_t at = log.find("vurirud node 1: ");
      ASSERT_NE(at, std::string::npos);
      const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
      EXPECT_EQ(at - start, std::string("2026-01-01 00:00:00 ").size()) << log;
      if (row.via == Via::Socat) {
        EXPECT_FALSE(Has(ReadText(dir / "listener.log"), "vurirud node 1")) << "all in the file";
      }
    }
  }
}

constexpr char kCannot[] = "The BBS cannot take calls right now. Please call again later.\r\n";

// A call that cannot be served is told so and disconnected, and the log says why; no door
// starts.
TEST_F(LauncherTest, ACallThatCannotBeServedIsToldAndLogged) {
  WriteText(dir / "a-file", "");
  struct Row {
    const char* name;
    Env env;
    std::string logged;
  };
  const std::vector<Row> rows = {
      {"the template is missing", {{"VURIRUD_DROP", dir / "guest.drop"}},
       "vurirud-node: the drop file " + (dir / "guest.drop") + " (VURIRUD_DROP) is missing: no door started\n"},
      {"no drop file and no template", {{"VURIRUD_NODES", "3"}},
       "vurirud-node: no drop file " + (dir / "exitinfo.3") + ", and VURIRUD_DROP is unset: no door started\n"},
      {"a pool outside 1 to 255", {{"VURIRUD_NODES", "256 300-310 0 0-2"}},
       "vurirud-node: VURIRUD_NODES: '256' is outside the nodes 1 to 255 and is left out\n"
       "vurirud-node: VURIRUD_NODES: '300-310' is outside the nodes 1 to 255 and is left out\n"
       "vurirud-node: VURIRUD_NODES: '0' is outside the nodes 1 to 255 and is left out\n"
       "vurirud-node: VURIRUD_NODES: '0-2' is outside the nodes 1 to 255 and is left out\n"
       "vurirud-node: no node in the pool VURIRUD_NODES='256 300-310 0 0-2': no door started\n"},
      {"a lock directory that cannot be made", {{"VURIRUD_LOCKS", dir / "a-file/locks"}},
       "vurirud-node: lock directory " + (dir / "a-file/locks") +
           " is missing and cannot be made: no door started\n"},
  };
  std::filesystem::remove(dir / "exitinfo.3");
  for (const Row& row : rows) {
    Env env = {{"VURIRUD", VURIRUD_BINARY}, {"EZY", dir.path()}, {"VURIRUD_LOCKS", dir / "locks"},
               {"VURIRUD_LOG", dir / "node.log"}};
    env.insert(env.end(), row.env.begin(), row.env.end());
    std::filesystem::remove(dir / "node.log");
    InetdCall call(env);
    EXPECT_TRUE(call.caller().WaitClosed()) << row.name;
    EXPECT_EQ(call.ExitCode(), 1) << row.name;
    EXPECT_EQ(call.caller().got(), kCannot) << row.name;
    std::string log = ReadText(dir / "node.log");
    for (size_t at = 0; (at = log.find("vurirud-node: ", at)) != std::string::npos;) {
      const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
      log.erase(start, at - start);  // the times
      at = start + 1;
    }
    EXPECT_EQ(log, row.logged) << row.name;
  }
  for (const char* n : {"1", "2", "3"}) EXPECT_FALSE(PathExists(dir / ("TKLOG." + std::string(n)))) << "no door";
}

// Settings from the defaults file, the environment overriding it; a missing lock directory
// is made; a pool entry outside 1 to 255 leaves the rest; without VURIRUD_DROP the node's own
// drop file is used, and the log says so once.
TEST_F(LauncherTest, SettingsComeFromTheDefaultsFileAndTheEnvironment) {
  WriteText(dir / "defaults",
            "# vurirud-node's settings\n"
            "EZY=\"" + dir.path() + "\"\n"
            "VURIRUD_NODES=1\n"
            "  VURIRUD_LOCKS='" + (dir / "made/locks") + "'\n"
            "VURIRUD_LOG=" + (dir / "node.log") + "   \n"
            "VURIRUD_LINE=\n"
            "\n"
            "NOT_OURS=1\n"
            "just words\n");
  struct Row {
    const char* name;
    Env env;
    std::string node;
  };
  const std::vector<Row> rows = {
      {"the file's pool", {}, "1"},
      {"the environment's pool", {{"VURIRUD_NODES", "256 2"}}, "2"},
      {"the environment's pool again", {{"VURIRUD_NODES", "256 2"}}, "2"},
  };
  for (const Row& row : rows) {
    Env env = {{"VURIRUD", VURIRUD_BINARY}, {"VURIRUD_DEFAULTS", dir / "defaults"}};
    env.insert(env.end(), row.env.begin(), row.env.end());
    InetdCall call(env);
    ASSERT_TRUE(call.caller().WaitFor(kListTitle)) << row.name << "\n" << call.caller().got();
    EXPECT_EQ(call.caller().got().find('\xFF'), std::string::npos) << row.name << ": VURIRUD_LINE= is no telnet";
    call.caller().Send("\x1b");
    EXPECT_TRUE(call.caller().WaitClosed()) << row.name;
    EXPECT_EQ(call.ExitCode(), 0) << row.name;
    EXPECT_TRUE(Has(ReadText(dir / ("TKLOG." + row.node)), "Closing Session")) << row.name;
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "made/locks").c_str(), &st), 0) << "the lock directory was made";
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const std::string log = WaitForLog(dir / "node.log", "vurirud node 2: ZADIDIVORAZI", 4);
  EXPECT_EQ(Count(log, "vurirud-node: VURIRUD_DROP is unset: each node's exitinfo.<node> is used as the BBS left it\n"),
            1u) << log;
  EXPECT_EQ(Count(log, "vurirud-node: " + (dir / "defaults") + ":8: NOT_OURS is no setting of vurirud-node, ignored\n"),
            3u) << log;
  EXPECT_EQ(Count(log, "vurirud-node: " + (dir / "defaults") + ":9: not a NAME=value line, ignored\n"), 3u) << log;
  EXPECT_EQ(Count(log, "vurirud-node: VURIRUD_NODES: '256' is outside the nodes 1 to 255 and is left out\n"), 2u);
  EXPECT_EQ(Count(log, "vurirud-node: node 1\n"), 1u) << log;
  EXPECT_EQ(Count(log, "vurirud-node: node 2\n"), 2u) << log;
}

// A lock file that another account left (root, running a node by hand once) holds no
// node: the nodes' account takes its lock read-only.
TEST_F(LauncherTest, ALockFileOfAnotherAccountStillLocks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a second account";
  std::filesystem::create_directory(dir / "locks");
  WriteText(dir / "locks/node.1.lock", "");
  ASSERT_EQ(std::system(("chown -R nobody '" + dir.path() + "' && chown root '" + (dir / "locks/node.1.lock") +
                         "' && chmod 0755 '" + dir.path() + "'").c_str()), 0);
  const Env env = {{"VURIRUD", VURIRUD_BINARY}, {"EZY", dir.path()}, {"VURIRUD_NODES", "1"},
                   {"VURIRUD_LOCKS", dir / "locks"}, {"VURIRUD_LOG", dir / "node.log"}};
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                             SOURCE_DIR "/contrib/vurirud-node"};
  InetdCall first(env, asNobody);
  ASSERT_TRUE(first.caller().WaitFor(kListTitle)) << first.caller().got() << ReadText(dir / "node.log");
  InetdCall second(env, asNobody);
  EXPECT_TRUE(second.caller().WaitClosed());
  EXPECT_EQ(second.caller().got(), "All nodes are busy. Please call again later.\r\n") << "the lock holds";
  first.caller().Send("\x1b");
  EXPECT_TRUE(first.caller().WaitClosed());
  EXPECT_EQ(first.ExitCode(), 0);
}

// A serial terminal program's view: the pty that contrib/vurirud-pty makes, opened raw.
TEST_F(LauncherTest, PtyCallerGetsANodeWithoutTelnet) {
  std::filesystem::create_directory(dir / "locks");
  const std::string link = dir / "pty";
  Listener launcher(dir.path(), dir / "locks", dir / "pty.log", "", "vurirud-pty", link);
  int fd = -1;
  for (const int64_t end = RealMs() + kTimeoutMs; fd < 0 && RealMs() < end;) {
    fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) poll(nullptr, 0, 20);  // socat is still making the pty
  }
  ASSERT_GE(fd, 0) << link;
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  Caller caller(fd, true);
  ASSERT_TRUE(caller.WaitFor(kListTitle)) << caller.got();
  EXPECT_EQ(caller.got().find('\xFF'), std::string::npos) << "no telnet on a pty";
  caller.Send("\x1b");
  EXPECT_TRUE(caller.WaitClosed()) << "the door ended and let the pty go";
  EXPECT_TRUE(Has(ReadText(dir / "TKLOG.1"), "Closing Session"));
  EXPECT_TRUE(Has(ReadText(dir / "pty.log"), "vurirud-node: node 1"));
}

// Each row of a screen's text without trailing blanks, "\n" after each.
std::string Rows(const std::string& text) {
  std::string out, row;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '\n') {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out += row + "\n";
      row.clear();
    } else {
      row += text[at];
    }
  }
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

// A real telnet client in a UTF-8 terminal shows with ",utf8" the very screen that a
// code page 437 terminal shows without it.
TEST_F(LauncherTest, TelnetClientInAUtf8TerminalSeesTheCp437Screen) {
  ASSERT_TRUE(TmuxAvailable());
  ASSERT_FALSE(Shell("command -v telnet").empty()) << "the telnet client is not installed";
  std::filesystem::create_directory(dir / "locks");
  Listener plain(dir.path(), dir / "locks", dir / "plain.log", "");
  Listener utf8(dir.path(), dir / "locks", dir / "utf8.log", "telnet,utf8");

  // What a CP437 terminal shows: the bytes of a caller without the option, once the
  // door has drawn its list: fifteen users, one of them in the cursor's brackets, and
  // the record number beside them, which comes last.
  auto cp437 = plain.Connect();
  std::string expected;
  ASSERT_TRUE(cp437->WaitUntil([&expected](const std::string& bytes) {
    TermView view(25, 80);
    view.FeedCp437(bytes);
    int users = 0;
    bool cursor = false, record = false;
    for (int row = 5; row <= 19; ++row) {
      users += view.Cell(5, row).ch != ' ';
      cursor = cursor || (view.Cell(4, row).ch == '[' && view.Cells(row, 30, 60).find(']') != std::string::npos);
      const std::string side = view.Cells(row, 62, 79);
      const size_t mark = side.find("\u00BB");
      record = record || (mark != std::string::npos && side.find_first_of("0123456789", mark) != std::string::npos);
    }
    expected = Rows(view.ScreenText());
    return users == 15 && cursor && record;
  })) << expected;
  ASSERT_NE(expected.find("\u2554\u2550\u2550\u2561 the users \u255E"), std::string::npos) << expected;

  setenv("LC_ALL", "C.UTF-8", 1);
  TmuxPane pane(80, 25, "telnet 127.0.0.1 " + std::to_string(utf8.port()));
  std::string shown;
  for (const int64_t end = RealMs() + kTimeoutMs; RealMs() < end && shown != expected;) {
    shown = Rows(pane.Capture());
    poll(nullptr, 0, 50);
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shown.find("\uFFFD"), std::string::npos) << "no undecodable byte reached the terminal";
  pane.SendKeys("Escape");
  cp437->Send("\x1b");
  EXPECT_TRUE(cp437->WaitClosed());
}

}  // namespace
