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
#include "term_view.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr char kListTitle[] = "Torvik UserList";

// A loopback port that nothing listens on right now.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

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

// A launcher of contrib/ (vurirud-telnetd unless told) in its own process group, its log
// in a file.
class Listener {
 public:
  Listener(const std::string& ezy, const std::string& locks, const std::string& log,
           const std::string& line = "telnet", const std::string& script = "vurirud-telnetd",
           const std::string& arg = "")
      : port_(FreePort()) {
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

TEST_F(LauncherTest, MissingLockDirectoryStartsNoDoor) {
  Listener listener(dir.path(), dir / "no-such-dir", dir / "listener.log");
  auto caller = listener.Connect();
  EXPECT_TRUE(caller->WaitClosed());
  EXPECT_EQ(caller->got(), "The BBS cannot take calls right now. Please call again later.\r\n");
  EXPECT_TRUE(Has(ReadText(dir / "listener.log"),
                  "vurirud-node: lock directory " + (dir / "no-such-dir") + " is missing or not writable"));
  EXPECT_FALSE(PathExists(dir / "TKLOG.1")) << "no door started";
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
