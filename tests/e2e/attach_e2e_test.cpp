// The sysop's terminal for a headless node: a door with its caller on a socketpair and no
// terminal of its own, and `vurirud --attach` in tmux (or a raw client on the socket)
// showing its local screen and taking the sysop's keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "door_process.h"
#include "real_clock.h"
#include "sample_system.h"
#include "term_view.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

constexpr int kWaitMs = 15000;
constexpr char kTitle[] = "Torvik UserList";
constexpr char kCounterAt[] = "\x1b[16;67H";  // the record counter, drawn last after each key

// The caller presses keys and waits for the list's answer (the record counter redrawn).
bool CallerStep(DoorProcess& door, const std::string& keys) {
  const size_t mark = door.CallerBytes().size();
  door.SendCaller(keys);
  return door.WaitCaller([mark](const std::string& s) { return s.find(kCounterAt, mark) != std::string::npos; },
                         kWaitMs);
}

struct Node {
  TempDir dir;
  DoorProcess door;
  std::string socketPath;

  // A remote session without a sysop terminal; the list shown to the caller. home is the
  // system directory as EZY names it (default: dir).
  bool Start(std::string home = "", const std::vector<std::pair<std::string, std::string>>& env = {}) {
    if (home.empty()) home = dir.path();
    if (!MakeSample(dir.path(), "--users 40 --exitinfo 1 --baud 38400 --comport 1 --security 100 --screens " SOURCE_DIR
                          "/screens"))
      return false;
    socketPath = home + "/vurirud.1.sock";
    DoorOptions o;
    o.cwd = home;
    o.env = {{"EZY", home}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.caller = CallerLine::Socket;
    o.sysopTerminal = false;
    return door.Start(o) &&
           door.WaitCaller([](const std::string& s) { return s.find(kCounterAt) != std::string::npos; }, kWaitMs);
  }

  std::string AttachCommand(const std::string& extra = "") const {
    return "EZY=" + socketPath.substr(0, socketPath.rfind('/')) + " " VURIRUD_BINARY " --attach /N1 " + extra +
           "; echo client-ended \\$(stty -a | grep -o -- '-*icanon'); sleep 60";
  }
};

// A client of the socket written here, byte by byte as the protocol has it.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Send(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

std::string Frame(char type, const std::string& payload) {
  return std::string(1, type) + static_cast<char>(payload.size() & 0xFF) + static_cast<char>(payload.size() >> 8) +
         payload;
}

std::string SizeFrame(int cols, int rows) {
  return Frame('W', {static_cast<char>(cols & 0xFF), static_cast<char>(cols >> 8), static_cast<char>(rows & 0xFF),
                     static_cast<char>(rows >> 8)});
}

// Reads until needle arrives, the socket closes or the time runs out.
std::string ReadUntil(int fd, const std::string& needle, int timeoutMs = kWaitMs) {
  std::string got;
  const int64_t deadline = RealMs() + timeoutMs;
  while (got.find(needle) == std::string::npos && RealMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline - RealMs())) <= 0) break;
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The status query's answer line, read until the door has closed its end (so what the
// door holds afterwards no longer counts that connection).
std::string Status(const std::string& path) {
  const int fd = Connect(path);
  if (fd < 0) return "no connection";
  Send(fd, "S");
  std::string reply = ReadUntil(fd, std::string(1, '\0'));  // no NUL comes: until it closes
  close(fd);
  return reply;
}

// The sample's caller, some minutes left (60 less those begun: the one the session began
// in, and one more for the turn of a minute a test may cross), attached or not.
bool IsStatus(const std::string& reply, bool attached) {
  const std::string pattern = std::string("SCaller McCallface\t(60|59|58)\t") + (attached ? "1" : "0") + "\n";
  return std::regex_match(reply, std::regex(pattern));
}

// Standard error of a door on dir whose caller, a pipe on descriptor 3, hangs up once the
// door has said `said` there: everything the door wrote there until it ended.
std::string StderrOfABriefSession(const std::string& dir, const char* nodeArg, const std::string& said) {
  int caller[2], err[2];
  if (pipe(caller) != 0 || pipe(err) != 0) return "no pipes";
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(caller[0], 3);
    dup2(err[1], 2);
    dup2(devnull, 0);
    dup2(devnull, 1);
    for (int fd = 4; fd < 256; ++fd) close(fd);
    setenv("EZY", dir.c_str(), 1);
    setenv("FOSSIL_COM1", "fd:3", 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(VURIRUD_BINARY, VURIRUD_BINARY, nodeArg, nullptr);
    _exit(127);
  }
  close(caller[0]);
  close(err[1]);
  std::string got = ReadUntil(err[0], said);
  close(caller[1]);  // the caller hangs up
  got += ReadUntil(err[0], std::string(1, '\0'));  // the rest: no NUL comes, so until it ends
  close(err[0]);
  waitpid(pid, nullptr, 0);
  return got;
}

int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
}

int DoorDescriptors(pid_t pid) {
  return std::stoi(Shell("ls /proc/" + std::to_string(pid) + "/fd | wc -l"));
}

// The minutes granted as the bar shows them: the time left and the time on together, so a
// minute that passes meanwhile changes nothing; -1 when the bar does not show both.
int TimeGrantedShown(const std::string& screen) {
  std::smatch left, on;
  if (!std::regex_search(screen, left, std::regex("TimeLeft \\[(\\d+)\\]")) ||
      !std::regex_search(screen, on, std::regex("TimeON \\[(\\d+)\\]")))
    return -1;
  return std::stoi(left[1]) + std::stoi(on[1]);
}

// Waits (pumping the caller's side) until done() holds or the time runs out; done()'s last
// answer.
bool WaitFor(DoorProcess& door, const std::function<bool()>& done) {
  const int64_t deadline = RealMs() + kWaitMs;
  while (!done()) {
    if (RealMs() >= deadline) return false;
    door.WaitCaller([](const std::string&) { return false; }, 20);
  }
  return true;
}

TEST(AttachE2E, SocketIsMadeForTheSessionPrivateAndRemovedAtItsEnd) {
  Node node;
  ASSERT_TRUE(node.Start());
  struct stat st {};
  ASSERT_EQ(lstat(node.socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(IsStatus(Status(node.socketPath), false));
  EXPECT_NE(Shell(std::string("cd ") + node.dir.path() + " && " VURIRUD_BINARY " --nodes").find("Caller McCallface"),
            std::string::npos);
  node.door.SendCaller("\x1b");
  EXPECT_EQ(node.door.Wait(kWaitMs), 0);
  EXPECT_FALSE(PathExists(node.socketPath));
}

// A BBS may start its doors with SIGIO blocked, the signal a connection to the socket is
// announced by: the door still hears the sysop's terminal connect.
TEST(AttachE2E, ConnectionsAreHeardWhenTheBbsBlockedSigio) {
  sigset_t io, old;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &io, &old), 0);
  Node node;
  const bool started = node.Start();  // the door inherits the mask
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(started);
  EXPECT_TRUE(IsStatus(Status(node.socketPath), false));
  node.door.SendCaller("\x1b");
  EXPECT_EQ(node.door.Wait(kWaitMs), 0);
}

// The sysop at an attached terminal: the list and the status bar, F9's help page, PgUp's
// extra minute, Alt-S's capture, a detach that leaves the door running, Alt-H's hang-up.
TEST(AttachE2E, AttachedTerminalIsTheSysopsConsole) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node;
  ASSERT_TRUE(node.Start());
  {
    TmuxPane pane(80, 25, node.AttachCommand());
    ASSERT_TRUE(pane.Shows(kTitle)) << pane.Capture();
    ASSERT_TRUE(pane.Shows("N0DE [001]")) << pane.Capture();
    EXPECT_NE(Status(node.socketPath).find("\t1\n"), std::string::npos) << "the status says attached";

    pane.SendKeys("F9");
    EXPECT_TRUE(pane.Shows("[ALT-J] Jump to DOS")) << pane.Capture();
    pane.SendKeys("F1");
    ASSERT_TRUE(pane.Shows("TimeON [")) << pane.Capture();
    const int before = TimeGrantedShown(pane.Capture());
    ASSERT_GT(before, 0) << pane.Capture();
    pane.SendKeys("PPage");
    EXPECT_TRUE(WaitFor(node.door, [&] { return TimeGrantedShown(pane.Capture()) == before + 1; }))
        << "a minute more than " << before << ":\n" << pane.Capture();

    pane.SendKeys("M-s");
    EXPECT_TRUE(WaitFor(node.door, [&] { return ReadText(node.dir / "TORVIK.CAP").find(kTitle) != std::string::npos; }))
        << ReadText(node.dir / "TORVIK.CAP");

    pane.SendKeys("C-]");
    pane.SendKeys("d");
    EXPECT_TRUE(pane.Shows("Detached from node 1")) << pane.Capture();
    EXPECT_TRUE(pane.Shows("client-ended icanon")) << "the terminal is given back cooked: " << pane.Capture();
  }
  EXPECT_TRUE(node.door.Running());
  EXPECT_EQ(Status(node.socketPath).substr(0, 2), "SC") << "the door still answers";

  TmuxPane again(80, 25, node.AttachCommand());
  ASSERT_TRUE(again.Shows("N0DE [001]")) << again.Capture();
  again.SendKeys("M-h");
  EXPECT_EQ(node.door.Wait(kWaitMs), 0);
  EXPECT_TRUE(again.Shows("The door on node 1 closed the connection")) << again.Capture();
  EXPECT_FALSE(PathExists(node.socketPath));
}

// Alt-J at the attached terminal runs the shell there, on a terminal of its size; the
// door's screen comes back when it ends.
TEST(AttachE2E, ShellRunsOnTheAttachedTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node;
  ASSERT_TRUE(node.Start("", {{"COMSPEC", "/bin/sh"}, {"PS1", "shell$ "}}));
  TmuxPane pane(90, 30, node.AttachCommand());
  ASSERT_TRUE(pane.Shows("N0DE [001]")) << pane.Capture();
  pane.SendKeys("M-j");
  ASSERT_TRUE(pane.Shows("shell$")) << pane.Capture();
  EXPECT_TRUE(node.door.WaitCallerText("SysOp shelled 2 D0S", kWaitMs));
  pane.SendKeys("'echo attached-$((6*7)); stty size' Enter");
  EXPECT_TRUE(pane.Shows("attached-42")) << pane.Capture();
  EXPECT_TRUE(pane.Shows("30 90")) << pane.Capture();
  pane.SendKeys("'exit' Enter");
  EXPECT_TRUE(pane.Shows("N0DE [001]")) << pane.Capture();
  EXPECT_TRUE(pane.Shows(kTitle)) << pane.Capture();
  EXPECT_TRUE(node.door.Running());
  EXPECT_NE(Status(node.socketPath).find("\t1\n"), std::string::npos) << "still attached";

  // Detached while the shell runs: the shell is hung up, the door takes its screen back.
  pane.SendKeys("M-j");
  ASSERT_TRUE(pane.Shows("shell$")) << pane.Capture();
  const size_t mark = node.door.CallerBytes().size();
  pane.SendKeys("C-]");
  pane.SendKeys("d");
  EXPECT_TRUE(pane.Shows("Detached from node 1")) << pane.Capture();
  // The caller's status line is cleared again once the shell is over.
  const std::string cleared = "\x1b[35m" + std::string(19, ' ');
  EXPECT_TRUE(node.door.WaitCaller(
      [mark, &cleared](const std::string& s) { return s.find(cleared, mark) != std::string::npos; }, kWaitMs));
  EXPECT_TRUE(IsStatus(Status(node.socketPath), false));
}

// A home directory whose path is too long for a socket address still gets its socket.
TEST(AttachE2E, LongHomePath) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node;
  // The system directory by a long name (the configuration's own paths stay short).
  std::string home = node.dir.path();
  while (home.size() < 150) home += "/a-rather-long-directory-name";
  ASSERT_EQ(Shell("mkdir -p '" + home + "' && ln -s '" + node.dir.path() + "' '" + home + "/home' && echo ok"), "ok\n");
  home += "/home";
  ASSERT_TRUE(node.Start(home));
  EXPECT_TRUE(PathExists(node.socketPath));
  TmuxPane pane(80, 25, node.AttachCommand());
  EXPECT_TRUE(pane.Shows("N0DE [001]")) << pane.Capture();
  EXPECT_NE(Shell("cd '" + home + "' && " VURIRUD_BINARY " --nodes").find("Caller McCallface"), std::string::npos);
  node.door.SendCaller("\x1b");
  EXPECT_EQ(node.door.Wait(kWaitMs), 0);
  EXPECT_FALSE(PathExists(node.socketPath));
}

// Every end removes the socket: the BBS's SIGTERM, a fault through the exit chain, an
// abort that ends the door at once.
TEST(AttachE2E, SignalledEndsRemoveTheSocket) {
  for (int sig : {SIGTERM, SIGSEGV, SIGABRT}) {
    Node node;
    ASSERT_TRUE(node.Start());
    ASSERT_TRUE(PathExists(node.socketPath));
    kill(node.door.pid(), sig);
    node.door.Wait(kWaitMs);
    EXPECT_FALSE(PathExists(node.socketPath)) << strsignal(sig);
  }
}

// A second door on the node leaves the first one's socket alone, at its start and its end.
TEST(AttachE2E, SecondDoorOnTheNodeDoesNotListen) {
  Node first;
  ASSERT_TRUE(first.Start());
  // The second door's standard error; its caller hangs up once it has spoken.
  const std::string line = "A door is running on node 1 (" + first.socketPath + "): not listening for the sysop";
  const std::string said = StderrOfABriefSession(first.dir.path(), "/N1", line);
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_TRUE(IsStatus(Status(first.socketPath), false));
  first.door.SendCaller("\x1b");
  EXPECT_EQ(first.door.Wait(kWaitMs), 0);
  EXPECT_FALSE(PathExists(first.socketPath));
}

TEST(AttachE2E, HelpTellsHowToAttach) {
  const std::string help = Shell(VURIRUD_BINARY " --help");
  for (const char* topic : {"--attach [/N<node>] [--force]", "--nodes", "Ctrl-] then", "vurirud.<node>.sock"})
    EXPECT_NE(help.find(topic), std::string::npos) << topic;
}

// A second terminal is told and turned away; --force takes the node over.
TEST(AttachE2E, OneTerminalAtATime) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node;
  ASSERT_TRUE(node.Start());
  TmuxPane first(80, 25, node.AttachCommand());
  ASSERT_TRUE(first.Shows("N0DE [001]")) << first.Capture();
  TmuxPane second(80, 25, node.AttachCommand());
  EXPECT_TRUE(second.Shows("A terminal is attached to node 1 already (--force takes it over)")) << second.Capture();
  EXPECT_TRUE(first.Shows("N0DE [001]"));
  TmuxPane third(80, 25, node.AttachCommand("--force"));
  EXPECT_TRUE(third.Shows("N0DE [001]")) << third.Capture();
  EXPECT_TRUE(first.Shows("Another terminal took node 1 over")) << first.Capture();
  EXPECT_TRUE(first.Shows("client-ended icanon")) << first.Capture();
  EXPECT_EQ(first.Capture().find("closed the connection"), std::string::npos) << first.Capture();
  EXPECT_EQ(first.Capture().find("vurirud:taken-over"), std::string::npos) << "the mark is not shown";
  EXPECT_TRUE(node.door.Running());
}

// The client ended by a signal gives its terminal back; a terminal closed under it leaves
// the door running and free for the next one.
TEST(AttachE2E, ClientEndsCleanly) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node;
  ASSERT_TRUE(node.Start());
  {
    TmuxPane pane(80, 25, node.AttachCommand());
    ASSERT_TRUE(pane.Shows("N0DE [001]")) << pane.Capture();
    const std::string shell = pane.Tmux("display-message -p -t pane '#{pane_pid}'");
    const int client = std::atoi(Shell("pgrep -P " + shell).c_str());
    ASSERT_GT(client, 0);
    kill(client, SIGTERM);
    EXPECT_TRUE(pane.Shows("client-ended icanon")) << pane.Capture();
  }
  {
    TmuxPane pane(80, 25, node.AttachCommand());
    ASSERT_TRUE(pane.Shows("N0DE [001]")) << pane.Capture();
    pane.Tmux("kill-pane -t pane");
  }
  const int64_t deadline = RealMs() + kWaitMs;
  while (!IsStatus(Status(node.socketPath), false) && RealMs() < deadline) {
    node.door.WaitCaller([](const std::string&) { return false; }, 50);
  }
  EXPECT_TRUE(IsStatus(Status(node.socketPath), false)) << "the door saw its terminal go";
  EXPECT_TRUE(node.door.Running());
}

// A terminal under 80 x 12 gets the door's own message, and the screen once it is resized:
// to a tmux pane of 80 x 23 (an 80 x 24 window with tmux's status line), which shows the
// list above the status bar.
TEST(AttachE2E, SmallTerminalIsToldThenDrawnWhenItGrows) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node;
  ASSERT_TRUE(node.Start());
  TmuxPane pane(60, 20, node.AttachCommand());
  EXPECT_TRUE(pane.Shows("Terminal too small (60 x 20): the door needs 80 x 12")) << pane.Capture();
  pane.Tmux("resize-window -t pane -x 80 -y 23");
  EXPECT_TRUE(pane.Shows(kTitle)) << pane.Capture();
  EXPECT_TRUE(pane.Shows("N0DE [001]")) << pane.Capture();
  const std::string screen = pane.Capture();
  EXPECT_EQ(screen.find("too small"), std::string::npos) << screen;
  // The bar's two rows are the pane's last two.
  std::vector<std::string> lines;
  for (size_t at = 0; at < screen.size();) {
    const size_t end = screen.find('\n', at);
    lines.push_back(screen.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? screen.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 23u) << screen;
  EXPECT_TRUE(lines[21].find("N0DE [001]") != std::string::npos || lines[22].find("N0DE [001]") != std::string::npos)
      << screen;
}

// Reads what the door draws on fd into a terminal of that size until it shows text (or
// the time runs out).
bool DrawnShows(int fd, TermView& view, const std::string& text) {
  const int64_t deadline = RealMs() + kWaitMs;
  bool first = true;
  while (!view.Contains(text) && RealMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline - RealMs())) <= 0) break;
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::string got(buf, static_cast<size_t>(n));
    if (first && got.substr(0, 2) == "A\n") got.erase(0, 2);
    first = false;
    view.Feed(got);
  }
  return view.Contains(text);
}

// Too small in either direction alone is told so; from 80 x 12 on, any height shows the
// bar at the bottom and the text window above it.
TEST(AttachE2E, TerminalTooSmallInEitherDirectionIsTold) {
  struct Row {
    int cols, rows;
    bool told;
  };
  const Row rows[] = {{79, 40, true}, {100, 11, true}, {79, 11, true}, {100, 24, false},
                      {80, 12, false}, {80, 23, false}, {132, 50, false}};
  Node node;
  ASSERT_TRUE(node.Start());
  for (const Row& row : rows) {
    const std::string size = std::to_string(row.cols) + " x " + std::to_string(row.rows);
    const int fd = Connect(node.socketPath);
    ASSERT_GE(fd, 0);
    Send(fd, "A" + SizeFrame(row.cols, row.rows));
    TermView view(row.rows, row.cols);
    const std::string told = "Terminal too small (" + size + "): the door needs 80 x 12";
    EXPECT_TRUE(DrawnShows(fd, view, row.told ? told : "N0DE [001]")) << size << ":\n" << view.ScreenText();
    if (!row.told) {
      // The bar's rows: the screen's last two, at the terminal's bottom when it is shorter.
      const int bottom = std::min(row.rows, 25);
      const bool atBottom = view.RowText(bottom - 1).find("N0DE [001]") != std::string::npos ||
                            view.RowText(bottom).find("N0DE [001]") != std::string::npos;
      EXPECT_TRUE(atBottom) << size << ": the bar at the bottom\n" << view.ScreenText();
      EXPECT_FALSE(view.Contains("too small")) << size;
    }
    close(fd);
  }
  EXPECT_TRUE(CallerStep(node.door, "2"));
}

// Another user id is refused with a message, whether the socket's mode keeps it out or
// (with the mode opened up) the door's own check of the peer does; the session goes on.
TEST(AttachE2E, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Node node;
  ASSERT_TRUE(node.Start());
  auto attemptAsNobody = [&node]() {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      const int fd = Connect(node.socketPath);
      std::string reply = fd < 0 ? std::string("connect: ") + std::strerror(errno) : "";
      signal(SIGPIPE, SIG_IGN);  // a refusal may close the socket before the request is written
      if (fd >= 0) {
        ssize_t ignored = write(fd, "A", 1);
        (void)ignored;
        reply = ReadUntil(fd, "\n", 5000);
      }
      ssize_t ignored = write(pipeFds[1], reply.data(), reply.size());
      (void)ignored;
      _exit(0);
    }
    close(pipeFds[1]);
    std::string reply = ReadUntil(pipeFds[0], "\n", kWaitMs);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return reply;
  };
  ASSERT_EQ(chmod(node.dir.path().c_str(), 0711), 0);  // the socket's own mode is what stops it
  EXPECT_EQ(attemptAsNobody(), "connect: Permission denied");
  ASSERT_EQ(chmod(node.socketPath.c_str(), 0666), 0);
  EXPECT_EQ(attemptAsNobody(), "RNot allowed: the door on node 1 belongs to another user\n");

  EXPECT_TRUE(node.door.Running());
  EXPECT_TRUE(IsStatus(Status(node.socketPath), false)) << "nobody got attached";
  EXPECT_TRUE(CallerStep(node.door, "2"));
}

// What the caller receives from a scripted session, with or without a terminal attached
// (one that reads everything, or one that never reads at all).
enum class Attached { None, Reading, NotReading };

std::string CallerStream(Attached attached) {
  Node node;
  EXPECT_TRUE(node.Start());
  int client = -1;
  if (attached != Attached::None) {
    client = Connect(node.socketPath);
    Send(client, "A" + SizeFrame(132, 50));
    EXPECT_EQ(ReadUntil(client, "A\n", kWaitMs).substr(0, 2), "A\n");
  }
  for (const char* keys : {"2", "2", "6", "4", "\x1b[B", "g17\r", "8", "2"}) {
    EXPECT_TRUE(CallerStep(node.door, keys))
        << "no answer to " << keys;
    if (attached == Attached::Reading) ReadUntil(client, "\x1b[", 2000);
  }
  node.door.SendCaller("\x1b");
  EXPECT_EQ(node.door.Wait(kWaitMs), 0);
  node.door.WaitCaller([](const std::string&) { return false; }, 200);
  if (client >= 0) close(client);
  return node.door.CallerBytes();
}

TEST(AttachE2E, CallersBytesAreTheSameWithAndWithoutATerminal) {
  const std::string alone = CallerStream(Attached::None);
  ASSERT_GT(alone.size(), 5000u);
  EXPECT_TRUE(CallerStream(Attached::Reading) == alone);
  EXPECT_TRUE(CallerStream(Attached::NotReading) == alone);
}

// Garbage, absurd window sizes and clients that vanish mid-frame: the door goes on, the
// caller's session is untouched, and no descriptor is left behind.
TEST(AttachE2E, BadClientsLeaveTheDoorAsItWas) {
  Node node;
  ASSERT_TRUE(node.Start());
  // The listener and the status query have run once, so what the door holds now is its
  // steady state.
  ASSERT_EQ(Status(node.socketPath).substr(0, 2), "SC");
  const int descriptors = DoorDescriptors(node.door.pid());
  const int ours = OpenDescriptors();

  const std::vector<std::string> sessions = {
      "A" + SizeFrame(0, 0),
      "A" + SizeFrame(10000, 10000) + Frame('K', "\x1b[2"),  // ends mid-sequence
      "A" + SizeFrame(80, 25) + std::string("K\xff\xff" "abc", 6),  // a frame cut short
      "A" + std::string("\x00\x01\x02\x03\xfe\xff garbage \x1b[A\r\n", 20),
      "A" + Frame('Z', std::string(3000, 'x')) + Frame('W', "\x01"),  // unknown, and too short
      "garbage",
      "",
      "S",
  };
  for (const std::string& bytes : sessions) {
    const int fd = Connect(node.socketPath);
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) Send(fd, bytes);
    if (!bytes.empty() && bytes[0] == 'A') {
      EXPECT_EQ(ReadUntil(fd, "A\n", kWaitMs).substr(0, 2), "A\n");
    }
    close(fd);
  }
  // A connection that never says what it wants is closed after a while.
  const int silent = Connect(node.socketPath);
  const int64_t since = RealMs();
  EXPECT_EQ(ReadUntil(silent, "\n", kWaitMs), "");
  EXPECT_LT(RealMs() - since, kWaitMs) << "closed by the door, not left waiting";
  close(silent);
  // A client that reads nothing while the screen changes a lot, then vanishes.
  const int stalled = Connect(node.socketPath);
  Send(stalled, "A" + SizeFrame(80, 25));
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(CallerStep(node.door, i % 2 ? "6" : "4"));
  }
  close(stalled);

  // The door sees the stalled terminal go at its next look.
  std::string reply;
  EXPECT_TRUE(WaitFor(node.door, [&] { return IsStatus(reply = Status(node.socketPath), false); }))
      << "the status: " << testing::PrintToString(reply);
  EXPECT_TRUE(WaitFor(node.door, [&] { return DoorDescriptors(node.door.pid()) == descriptors; }))
      << DoorDescriptors(node.door.pid()) << " descriptors, not " << descriptors;
  EXPECT_EQ(OpenDescriptors(), ours);
  node.door.SendCaller("\x1b");
  EXPECT_EQ(node.door.Wait(kWaitMs), 0);
}

// Feeds what has arrived on fd into view, the attach reply left out; waits at most waitMs.
void FeedArrived(int fd, TermView& view, bool& replied, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return;
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return;
  std::string got(buf, static_cast<size_t>(n));
  if (!replied) {
    EXPECT_EQ(got.substr(0, 2), "A\n");
    got.erase(0, 2);
    replied = true;
  }
  view.Feed(got);
}

// A terminal that stops reading while the screen changes page after page is not waited
// for; when it reads again it ends up showing what a terminal attached afresh shows.
TEST(AttachE2E, StalledTerminalCatchesUp) {
  Node node;
  ASSERT_TRUE(node.Start());
  const int stalled = Connect(node.socketPath);
  Send(stalled, "A" + SizeFrame(80, 25));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(CallerStep(node.door, i % 3 == 2 ? "4" : "6"))
        << "the caller waited at step " << i;
  }
  // It reads on until it shows the caller's last page above the bar (the door's screen no
  // longer changes).
  TermView caughtUp;
  bool replied = false;
  auto page = [](TermView& view) {
    std::string rows;
    for (int row = 1; row <= 23; ++row) rows += view.RowText(row) + "\n";
    return rows;
  };
  const std::string callerPage = page(node.door.CallerScreen());
  const int64_t deadline = RealMs() + kWaitMs;
  while (page(caughtUp) != callerPage && RealMs() < deadline) FeedArrived(stalled, caughtUp, replied, 20);
  EXPECT_EQ(page(caughtUp), callerPage);
  close(stalled);

  // A terminal attached afresh is drawn whole; it reads until it shows the same screen.
  const int fresh = Connect(node.socketPath);
  Send(fresh, "A" + SizeFrame(80, 25));
  TermView whole;
  bool freshReplied = false;
  const int64_t drawn = RealMs() + kWaitMs;
  while (whole.ScreenText() != caughtUp.ScreenText() && RealMs() < drawn) FeedArrived(fresh, whole, freshReplied, 20);
  close(fresh);
  EXPECT_TRUE(whole.Contains(kTitle)) << whole.ScreenText();
  EXPECT_EQ(caughtUp.ScreenText(), whole.ScreenText());
}

// A stale socket of a door that is gone is replaced; a live door's socket, a file or a
// directory by the name is left alone, with a line on standard error.
TEST(AttachE2E, WhatLiesWhereTheSocketGoes) {
  struct Row {
    const char* name;
    void (*make)(const std::string& path);
    bool listens;
    const char* says;  // on standard error
  };
  const Row rows[] = {
      {"a stale socket",
       [](const std::string& path) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);  // bound, never listened: connect is refused
       },
       true, nullptr},
      {"a file", [](const std::string& path) { WriteText(path, "keep me"); }, false, "is not a socket"},
      {"a directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, false,
       "is not a socket"},
      {"a symbolic link", [](const std::string& path) { ASSERT_EQ(symlink("elsewhere", path.c_str()), 0); }, false,
       "is not a socket"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    ASSERT_TRUE(MakeSample(dir.path(), "--users 3 --exitinfo 1 --comport 1"));
    const std::string path = dir / "vurirud.1.sock";
    row.make(path);
    DoorOptions o;
    o.cwd = dir.path();
    o.env = {{"EZY", dir.path()}};
    o.caller = CallerLine::Socket;
    o.sysopTerminal = false;
    DoorProcess door;
    ASSERT_TRUE(door.Start(o));
    ASSERT_TRUE(door.WaitCallerText(kTitle, kWaitMs)) << row.name;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << row.name;
    EXPECT_EQ(S_ISSOCK(st.st_mode), row.listens) << row.name;
    EXPECT_EQ(Status(path).substr(0, 1), row.listens ? "S" : "n") << row.name;
    door.SendCaller("\x1b");
    EXPECT_EQ(door.Wait(kWaitMs), 0) << row.name;
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, !row.listens) << row.name << ": left alone, or removed at the end";
    if (row.says != nullptr) {
      const std::string line = path + " " + row.says + ": not listening for the sysop";
      const std::string said = StderrOfABriefSession(dir.path(), nullptr, line);
      EXPECT_NE(said.find(line), std::string::npos) << row.name << ": " << said;
    }
    if (std::string(row.name) == "a file") {
      EXPECT_EQ(ReadText(path), "keep me");
    }
  }
}

// A listener at the node's socket that no door made: socat running as uid in a directory
// others can write, which answers a status query as a door would and an attach with a
// false prompt, and keeps in <dir>/got whatever it is sent.
class Impostor {
 public:
  bool Start(const std::string& dir, uid_t uid) {
    const std::string script = dir + "/impostor.sh";
    WriteText(script, "#!/bin/sh\n"
                      "request=$(dd bs=1 count=1 2>/dev/null)\n"
                      "if [ \"$request\" = S ]; then printf 'SImpostor\\t99\\t0\\n'; exit 0; fi\n"
                      "printf 'A\\nPassword: '\n"
                      "exec cat >> " + dir + "/got\n");
    if (chmod(script.c_str(), 0755) != 0) return false;
    const std::string path = dir + "/vurirud.1.sock";
    const std::string id = std::to_string(uid);
    const std::string reuid = "--reuid=" + id, regid = "--regid=" + id;
    // Open to every user, as an impostor would make it; socat's own complaints (a client
    // that hangs up unanswered) stay out of the test's output.
    const std::string listen = "UNIX-LISTEN:" + path + ",fork,perm=0666", exec = "EXEC:" + script;
    pid_ = fork();
    if (pid_ == 0) {
      execlp("setpriv", "setpriv", reuid.c_str(), regid.c_str(), "--clear-groups", "socat", "-lf", "/dev/null", listen.c_str(),
             exec.c_str(), nullptr);
      _exit(127);
    }
    // Listening once a connection is taken (bound alone, it would look like a stale socket).
    const int64_t deadline = RealMs() + kWaitMs;
    for (;;) {
      const int fd = Connect(path);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      if (RealMs() >= deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      poll(nullptr, 0, 10);
    }
  }
  ~Impostor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Who may hold the node's socket in a directory others can write. The door names another
// user's listener (standard error and log) and does not listen; the client trusts only its
// own user's, root's or the system directory owner's, and refuses any other before a byte
// goes either way: no prompt shown, no key sent, no row listed, exit status 1.
TEST(AttachE2E, ListenerOfAnotherUserIsNamedByTheDoorAndRefusedByTheClient) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener and a client as other users";
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  struct Row {
    const char* name;
    uid_t dirOwner, listener, client;
    bool trusted;
    const char* doorSays;  // after the socket's path
  };
  const Row rows[] = {
      {"another user's listener", 0, 65534, 0, false, " is held by uid 65534 (nobody), not by this door's user"},
      {"a third user's listener, to a client not root", 0, 1, 65534, false,
       " is held by uid 1 (daemon), not by this door's user"},
      {"the directory owner's listener", 65534, 65534, 0, true,
       " is held by uid 65534 (nobody), not by this door's user"},
      {"root's listener, to a client not root", 1, 0, 65534, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_TRUE(MakeSample(dir.path(), "--users 3 --exitinfo 1 --comport 1"));
    ASSERT_EQ(chown(dir.path().c_str(), row.dirOwner, row.dirOwner), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string socket = dir / "vurirud.1.sock";
    Impostor impostor;
    ASSERT_TRUE(impostor.Start(dir.path(), row.listener));

    // The door, run as root, finds the listener there.
    const std::string line = (row.doorSays != nullptr ? socket + row.doorSays
                                                      : "A door is running on node 1 (" + socket + ")") +
                             ": not listening for the sysop";
    const std::string said = StderrOfABriefSession(dir.path(), "/N1", line);
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_NE(ReadText(dir / "TKLOG.1").find(line), std::string::npos) << ReadText(dir / "TKLOG.1");

    const std::string as = "setpriv --reuid=" + std::to_string(row.client) + " --regid=" + std::to_string(row.client) +
                           " --clear-groups ";
    const std::string nodes = Shell("cd / && EZY=" + dir.path() + " " + as + VURIRUD_BINARY " --nodes 2>&1; echo exit=$?");
    const std::string refusal = "vurirud: refused node 1: its socket (" + socket + ") is held by uid " +
                                std::to_string(row.listener) +
                                " (" + (row.listener == 0 ? "root" : row.listener == 1 ? "daemon" : "nobody") +
                                "), not by this user, root or the system directory's owner";
    if (row.trusted) {
      EXPECT_NE(nodes.find("Impostor"), std::string::npos) << nodes;
      EXPECT_NE(nodes.find("exit=0"), std::string::npos) << nodes;
    } else {
      EXPECT_EQ(nodes.find("Impostor"), std::string::npos) << nodes;
      EXPECT_NE(nodes.find(refusal), std::string::npos) << nodes;
      EXPECT_NE(nodes.find("exit=1"), std::string::npos) << nodes;
    }

    TmuxPane pane(80, 25, "EZY=" + dir.path() + " " + as + VURIRUD_BINARY " --attach /N1; echo client-exit=\\$?; sleep 60");
    if (row.trusted) {
      ASSERT_TRUE(pane.Shows("Password:")) << pane.Capture();
      EXPECT_TRUE(pane.Shows("Attached to node 1")) << pane.Capture();
      pane.SendKeys("hunter2");
      const int64_t deadline = RealMs() + kWaitMs;
      while (ReadText(dir / "got").find("hunter2") == std::string::npos && RealMs() < deadline)
        poll(nullptr, 0, 20);
      EXPECT_NE(ReadText(dir / "got").find("hunter2"), std::string::npos) << "the keys reach a trusted listener";
    } else {
      ASSERT_TRUE(pane.Shows("client-exit=1")) << pane.Capture();
      EXPECT_TRUE(pane.Shows(refusal)) << pane.Capture();
      EXPECT_EQ(pane.Capture().find("Password:"), std::string::npos) << pane.Capture();
      EXPECT_EQ(pane.Capture().find("Attached"), std::string::npos) << pane.Capture();
      EXPECT_EQ(ReadText(dir / "got"), "") << "nothing was sent to it";
    }
  }
}

}  // namespace
