// Alt-J in the real door: the sysop's terminal is a tmux pane, the caller is on a TCP
// socket the pane's bash opens as descriptor 3. The door runs in a directory of its own
// (where SWAP.$$$ goes), apart from its home directory, the Ezycom system directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "sample_system.h"
#include "term_view.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

constexpr int kTimeout = 20000;
constexpr const char* kPrompt = "SHELL$ ";

// The caller's end of the line, rendered as a CP437 ANSI terminal.
class Caller {
 public:
  ~Caller() {
    if (fd_ >= 0) close(fd_);
  }
  void Adopt(int fd) { fd_ = fd; }
  bool Wait(const std::function<bool(const TermView&)>& done, int timeoutMs = kTimeout) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (done(view_)) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return done(view_);
      bytes_.append(buf, static_cast<size_t>(n));
      view_.FeedCp437(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  void Send(std::string_view bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void HangUp() {
    close(fd_);
    fd_ = -1;
  }
  const TermView& view() const { return view_; }
  const std::string& bytes() const { return bytes_; }

 private:
  int fd_ = -1;
  std::string bytes_;
  TermView view_;
};

// The list's cursor bar stands on the row of the alias given.
bool BarOn(const TermView& v, const std::string& alias) {
  for (int row = 1; row <= 23; ++row)
    if (v.RowText(row).find("[" + alias) != std::string::npos) return true;
  return false;
}

// One node: the door in a pane, its caller, its directories.
class Node {
 public:
  // Starts the door with the shell's expanded memory; the caller connected, the list shown.
  // The system directory is the node's directory, or the directory given below it.
  void Start(const std::string& emsKb, const std::string& comspec = "/bin/sh", const std::string& below = "") {
    sys_ = below.empty() ? home_.path() : home_ / below;
    std::filesystem::create_directories(sys_);
    // The sample maker takes only a directory whose DOS name fits the configuration: a long
    // one gets a sample made beside it and moved in.
    const std::string made = below.empty() ? sys_ : std::string(home_ / "sample");
    ASSERT_TRUE(MakeSample(made, "--users 40 --exitinfo 1 --baud 38400 --comport 1 --screens " SOURCE_DIR
                                 "/screens"));
    if (made != sys_)
      for (const auto& entry : std::filesystem::directory_iterator(made))
        std::filesystem::rename(entry.path(), std::filesystem::path(sys_) / entry.path().filename());
    // The configuration names the user base in 60 characters: a long system directory's
    // base is found through a drive of its own.
    std::string drives;
    if (!below.empty()) {
      const std::string base = home_ / "base";
      std::filesystem::create_directory(base);
      for (const char* name : {"USERS.BBS", "USERSEXT.BBS"}) std::filesystem::rename(sys_ + "/" + name, base + "/" + name);
      auto bytes = ReadBytes(sys_ + "/CONFIG.EZY");
      SystemConfigImage config;
      std::copy_n(bytes.begin(), config.bytes.size(), config.bytes.begin());
      config.Set(ConfigField::UserBasePath, "U:\\");
      WriteBytes(sys_ + "/CONFIG.EZY", {config.bytes.begin(), config.bytes.end()});
      drives = " DOS_DRIVE_U='" + base + "'";
    }
    run_ = home_ / "run";
    ASSERT_EQ(mkdir(run_.c_str(), 0755), 0);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    const std::string script = home_ / "node.sh";
    WriteText(script, "cd '" + run_ + "' || exit 1\n"
                      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(addr.sin_port)) + "\n"
                      "echo $$ > '" + (home_ / "door.pid") + "'\n"
                      "export EZY='" + sys_ + "'" + drives + " FOSSIL_COM1=fd:3 EMS_KB=" + emsKb +
                       " COMSPEC='" + comspec + "' PS1='" + kPrompt + "' ENV=\n"
                      "exec " VURIRUD_BINARY " /N1\n");
    pane_ = std::make_unique<TmuxPane>(80, 25, "bash '" + script + "'; sleep 60");

    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kTimeout), 1) << pane_->Capture();
    caller_.Adopt(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    close(listener);
    ASSERT_TRUE(caller_.Wait([](const TermView& v) { return BarOn(v, "Sysop Of The Sample"); }))
        << caller_.view().ScreenText();
    ASSERT_TRUE(pane_->Shows("Sysop Of The Sample", kTimeout)) << pane_->Capture();
    pid_ = std::stoi(ReadText(home_ / "door.pid"));
  }

  void AltJ() {
    pane_->SendKeys("M-j");
    ASSERT_TRUE(pane_->Shows(kPrompt, kTimeout)) << pane_->Capture();
    ASSERT_TRUE(caller_.Wait([](const TermView& v) { return v.RowText(23).rfind("SysOp shelled 2 D0S", 0) == 0; }))
        << caller_.view().ScreenText();
  }

  void Type(const std::string& line) {
    pane_->SendKeys("-l '" + line + "'");
    pane_->SendKeys("Enter");
  }

  std::string DoorCwd() const {
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid_) + "/cwd").c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  bool DoorGone(int timeoutMs = kTimeout) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (kill(pid_, 0) == 0 && std::chrono::steady_clock::now() < end) {
      // Not a reaped child of ours: /proc tells when it has ended (a zombie counts).
      std::string stat = ReadText("/proc/" + std::to_string(pid_) + "/stat");
      if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
      usleep(20000);
    }
    return kill(pid_, 0) != 0;
  }

  // The pane with its colours, rows 1 to 22 and row 23 from column 20 on: the notice's
  // place is wiped with blanks afterwards, and the status bar's clock moves.
  std::string DoorRows() const {
    std::string row23 = pane_->Tmux("capture-pane -p -t pane -S 22 -E 22");
    size_t at = 0;
    for (int chars = 0; chars < 19 && at < row23.size(); ++chars)  // UTF-8 characters
      for (++at; at < row23.size() && (row23[at] & 0xC0) == 0x80; ++at) {
      }
    return pane_->Tmux("capture-pane -p -e -t pane -S 0 -E 21") + row23.substr(at);
  }
  std::string PaneCursor() const { return pane_->Tmux("display -p -t pane '#{cursor_x},#{cursor_y}'"); }

  const std::string& run() const { return run_; }
  const TempDir& home() const { return home_; }
  const std::string& sys() const { return sys_; }
  TmuxPane& pane() { return *pane_; }
  Caller& caller() { return caller_; }
  pid_t pid() const { return pid_; }

 private:
  TempDir home_;
  std::string sys_;
  std::string run_;
  std::unique_ptr<TmuxPane> pane_;
  Caller caller_;
  pid_t pid_ = -1;
};

#define REQUIRE_TMUX() \
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed"

TEST(DosShell, ShellInTheSysopsTerminalThenTheSameSessionThroughEms) {
  REQUIRE_TMUX();
  Node node;
  ASSERT_NO_FATAL_FAILURE(node.Start("4096"));
  const std::string rowsBefore = node.DoorRows(), cursorBefore = node.PaneCursor();
  ASSERT_NO_FATAL_FAILURE(node.AltJ());
  const std::string shown = node.pane().Capture();
  EXPECT_EQ(shown.rfind("Allocated ", 0), 0u) << shown;
  EXPECT_NE(shown.find("N0DE [001]"), std::string::npos) << "the status bar stays:\n" << shown;
  EXPECT_EQ(node.caller().view().Cell(1, 23).fg, 5) << "the notice is magenta";
  EXPECT_FALSE(PathExists(node.run() + "/SWAP.$$$")) << "EMS needs no swap file";

  node.Type("cd /; echo $((6*7)); stty -a | tr \" \" \"\\n\" | grep -xE -- \"-?(icanon|echo)\" | tr \"\\n\" +");
  ASSERT_TRUE(node.pane().Shows("icanon+echo+", kTimeout)) << node.pane().Capture();
  const std::string screen = node.pane().Capture();
  EXPECT_NE(screen.find("\n42 "), std::string::npos) << screen;
  EXPECT_NE(screen.find("echo $((6*7))"), std::string::npos) << "typed text is echoed:\n" << screen;

  node.Type("exit");
  ASSERT_TRUE(node.caller().Wait([](const TermView& v) { return v.RowText(23).find("SysOp") == std::string::npos; }))
      << node.caller().view().ScreenText();
  // The whole redraw lands after the notice is wiped.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeout);
  while (node.DoorRows() != rowsBefore && std::chrono::steady_clock::now() < end) usleep(20000);
  EXPECT_EQ(node.DoorRows(), rowsBefore) << "the door's screen and colours come back as they were";
  EXPECT_EQ(node.PaneCursor(), cursorBefore);
  EXPECT_EQ(node.pane().Tmux("capture-pane -p -t pane -S 22 -E 22").substr(0, 19), std::string(19, ' '));
  EXPECT_EQ(node.DoorCwd(), node.home().path()) << "the door's current directory is its home";

  // The terminal is the door's again: a sysop key acts (F2, the bar's personal page).
  node.pane().SendKeys("F2");
  EXPECT_TRUE(node.pane().Shows("Real [", kTimeout)) << node.pane().Capture();

  node.caller().Send("2");  // the list goes on
  EXPECT_TRUE(node.caller().Wait([](const TermView& v) { return BarOn(v, "Midnight Byte"); }))
      << node.caller().view().ScreenText();
}

TEST(DosShell, WithoutEmsTheSwapFileServesAndGoesAndTheCallersKeyWaits) {
  REQUIRE_TMUX();
  Node node;
  ASSERT_NO_FATAL_FAILURE(node.Start("0"));
  ASSERT_NO_FATAL_FAILURE(node.AltJ());
  EXPECT_TRUE(PathExists(node.run() + "/SWAP.$$$")) << "in the door's current directory";
  node.Type("ls -l SWAP*");
  EXPECT_TRUE(node.pane().Shows("-rw------- ", kTimeout)) << node.pane().Capture();
  node.caller().Send("2");  // typed while the shell runs
  node.Type("exit");
  EXPECT_TRUE(node.caller().Wait([](const TermView& v) { return BarOn(v, "Midnight Byte"); }))
      << node.caller().view().ScreenText();
  EXPECT_TRUE(node.caller().Wait([](const TermView& v) { return v.RowText(23).find("SysOp") == std::string::npos; }));
  EXPECT_FALSE(PathExists(node.run() + "/SWAP.$$$"));
  EXPECT_EQ(node.DoorCwd(), node.home().path());
}

// A home directory whose DOS name is longer than a DOS string of 72 characters: after the
// shell the door is back in it whole, not in a cut name's directory (none, or the parent
// when the cut falls on a backslash), and the session goes on to its normal end.
TEST(DosShell, ALongHomeIsTheDirectoryAfterTheShell) {
  REQUIRE_TMUX();
  const struct {
    const char* name;
    bool onBoundary;
  } rows[] = {{"cut inside a name", false}, {"cut on a backslash", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Node node;
    // Directories below the node's: a parent whose DOS name is 72 characters exactly, then the
    // home below it; or one name that runs across the 72nd character.
    const size_t base = plat::DosFormOfHostPath(node.home().path()).size() + 1;
    std::string below = row.onBoundary ? std::string(72 - base, 'p') + "/home" : std::string(90, 'h');
    ASSERT_NO_FATAL_FAILURE(node.Start("4096", "/bin/sh", below));
    ASSERT_GT(plat::DosFormOfHostPath(node.sys()).size(), 72u);
    ASSERT_NO_FATAL_FAILURE(node.AltJ());
    node.Type("exit");
    ASSERT_TRUE(node.caller().Wait([](const TermView& v) { return v.RowText(23).find("SysOp") == std::string::npos; }))
        << node.caller().view().ScreenText();
    EXPECT_EQ(node.DoorCwd(), node.sys());
    node.caller().Send("2");
    EXPECT_TRUE(node.caller().Wait([](const TermView& v) { return BarOn(v, "Midnight Byte"); }))
        << node.caller().view().ScreenText();
    node.caller().Send("\x1b");
    ASSERT_TRUE(node.DoorGone());
    const std::string log = ReadText(node.sys() + "/TKLOG.1");
    EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
    EXPECT_FALSE(PathExists(node.sys() + "/error.tk"));
  }
}

// A SWAP.$$$ left by a crashed run is not ours: the shell is refused, locally only, and the
// log says why.
TEST(DosShell, StaleSwapFileRefusesTheShell) {
  REQUIRE_TMUX();
  Node node;
  ASSERT_NO_FATAL_FAILURE(node.Start("0"));
  const std::string stale = node.run() + "/SWAP.$$$";
  WriteText(stale, "not ours");
  node.pane().SendKeys("M-j");
  // Written at the cursor, wherever that is: the text may run on into the next row.
  auto shown = [&] {
    std::string screen = node.pane().Tmux("capture-pane -p -t pane");
    std::erase(screen, '\n');
    return screen.find("Unable to allocate swap space") != std::string::npos;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeout);
  while (!shown() && std::chrono::steady_clock::now() < end) usleep(50000);
  ASSERT_TRUE(shown()) << node.pane().Capture();
  node.caller().Send("2");
  ASSERT_TRUE(node.caller().Wait([](const TermView& v) { return BarOn(v, "Midnight Byte"); }))
      << node.caller().view().ScreenText();
  EXPECT_EQ(node.caller().bytes().find("SysOp"), std::string::npos) << "nothing goes to the caller";
  EXPECT_EQ(ReadText(stale), "not ours");
  const std::string log = ReadText(node.home() / "TKLOG.1");
  EXPECT_NE(log.find(" SWAP.$$$ exists\r\n"), std::string::npos) << "the log says why:\n" << log;
}

// A COMSPEC that is no program: the door is back at once, nothing shown, the list goes on.
TEST(DosShell, ComspecThatIsNoProgramComesBackAtOnce) {
  REQUIRE_TMUX();
  for (const char* emsKb : {"4096", "0"}) {
    SCOPED_TRACE(std::string("EMS_KB=") + emsKb);
    Node node;
    ASSERT_NO_FATAL_FAILURE(node.Start(emsKb, "/"));
    node.pane().SendKeys("M-j");
    ASSERT_TRUE(node.caller().Wait([&](const TermView& v) {
      return node.caller().bytes().find("SysOp shelled 2 D0S") != std::string::npos &&
             v.RowText(23).find("SysOp") == std::string::npos;
    })) << node.caller().view().ScreenText();
    node.caller().Send("2");
    ASSERT_TRUE(node.caller().Wait([](const TermView& v) { return BarOn(v, "Midnight Byte"); }))
        << node.caller().view().ScreenText();
    const std::string screen = node.pane().Capture();
    EXPECT_EQ(screen.find("Unable"), std::string::npos) << screen;
    EXPECT_FALSE(PathExists(node.run() + "/SWAP.$$$"));
  }
}

// A shell stopped from its terminal (Ctrl-Z to a program that does not catch it) would
// leave the door waiting for ever: it is let go on.
TEST(DosShell, StoppedShellIsLetGoOn) {
  REQUIRE_TMUX();
  TempDir bin;
  const std::string shell = bin / "stopping-shell";
  WriteText(shell, "#!/bin/sh\nkill -TSTP $$\necho resumed > '" + (bin / "resumed") + "'\n");
  ASSERT_EQ(chmod(shell.c_str(), 0755), 0);
  Node node;
  ASSERT_NO_FATAL_FAILURE(node.Start("4096", shell));
  node.pane().SendKeys("M-j");
  ASSERT_TRUE(node.caller().Wait([&](const TermView& v) {
    return node.caller().bytes().find("SysOp shelled 2 D0S") != std::string::npos &&
           v.RowText(23).find("SysOp") == std::string::npos;
  })) << node.caller().view().ScreenText();
  EXPECT_EQ(ReadText(bin / "resumed"), "resumed\n");
}

// The caller's hang-up while the shell runs: the sysop works on, and the session closes
// through the carrier watch once the shell ends. The BBS's SIGTERM hangs the shell up: the
// door comes back and closes the session at once.
TEST(DosShell, EndOfTheLineDuringTheShellClosesTheSession) {
  REQUIRE_TMUX();
  for (const std::string how : {"SIGTERM", "hang-up"}) {
    SCOPED_TRACE(how);
    Node node;
    ASSERT_NO_FATAL_FAILURE(node.Start("0"));
    ASSERT_NO_FATAL_FAILURE(node.AltJ());
    if (how == "SIGTERM") {
      ASSERT_EQ(kill(node.pid(), SIGTERM), 0);
    } else {
      node.caller().HangUp();
      node.Type("echo still here");
      ASSERT_TRUE(node.pane().Shows("\nstill here", kTimeout)) << "the shell goes on:\n" << node.pane().Capture();
      EXPECT_FALSE(node.DoorGone(300)) << "the door waits for the shell";
      node.Type("exit");
    }
    ASSERT_TRUE(node.DoorGone()) << node.pane().Capture();
    const std::string log = ReadText(node.home() / "TKLOG.1");
    EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
    EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
    EXPECT_FALSE(PathExists(node.run() + "/SWAP.$$$"));
  }
}

// The sysop's terminal goes away under the shell: the shell gets its hang-up, the door goes
// on without a terminal and the caller's session with it.
TEST(DosShell, SysopTerminalClosingDuringTheShellLeavesTheCallerConnected) {
  REQUIRE_TMUX();
  Node node;
  ASSERT_NO_FATAL_FAILURE(node.Start("4096"));
  ASSERT_NO_FATAL_FAILURE(node.AltJ());
  node.pane().Tmux("kill-server");
  EXPECT_TRUE(node.caller().Wait([](const TermView& v) { return v.RowText(23).find("SysOp") == std::string::npos; }))
      << "the door came back: " << node.caller().view().ScreenText();
  node.caller().Send("2");
  EXPECT_TRUE(node.caller().Wait([](const TermView& v) { return BarOn(v, "Midnight Byte"); }))
      << node.caller().view().ScreenText();
  node.caller().Send("\x1b");
  ASSERT_TRUE(node.DoorGone());
  const std::string log = ReadText(node.home() / "TKLOG.1");
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  EXPECT_EQ(log.find("dropped carrier"), std::string::npos) << log;
}

}  // namespace
