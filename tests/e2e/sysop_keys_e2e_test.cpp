// The sysop's hot keys in the real door: tmux is the sysop's terminal, the caller is on a
// loopback TCP socket (the door's descriptor 3, opened by the launching shell).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sample_system.h"
#include "term_view.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

// Plays both ends of a remote session: tmux types the sysop's keys and shows the status bar, while
// TcpCaller receives what the door sends down the line. Node ties them together: it makes the
// sample, lets a test patch CONFIG.EZY, then Start launches the door and waits until both ends
// show the list. After that, waits go through Node::Until, which keeps draining the caller's
// socket. Tests note a position in the caller's bytes, press keys and look only at what came after
// it. Drop file and log are judged once the door has exited.
constexpr int kWaitMs = 20000;
constexpr char kListUp[] = "\x1b[16;67H    1";  // the record counter of the first page

// A steady clock keeps the deadlines in Until right even if the system time is changed during a
// run.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The caller's end: the test listens, the door's shell connects.
class TcpCaller {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back after
  // bind. Listening starts here, before the door is launched, so the shell's connect finds a
  // listener.
  TcpCaller() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TcpCaller() {
    if (fd_ >= 0) close(fd_);
    close(listen_);
  }
  int port() const { return port_; }
  bool Accept(int timeoutMs) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    fd_ = accept(listen_, nullptr, nullptr);
    return fd_ >= 0;
  }
  // Does at most one read, after waiting up to timeoutMs. End of stream or an error closes the
  // descriptor and sets it to -1, which is what connected() reports. The same bytes go to the raw
  // record, for exact comparisons, and to the view, for what the caller would see.
  void Pump(int timeoutMs) {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buf[8192];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    bytes_.append(buf, static_cast<size_t>(n));
    view_.FeedCp437(std::string_view(buf, static_cast<size_t>(n)));
  }
  // A short write is a fatal failure, but ASSERT_EQ returns from Send only; the calling test runs
  // on.
  void Send(const std::string& s) { ASSERT_EQ(write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  const std::string& bytes() const { return bytes_; }
  const TermView& view() const { return view_; }
  bool connected() const { return fd_ >= 0; }
  // Resetting fd_ keeps the destructor from closing the same descriptor again.
  void Hangup() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int listen_ = -1, fd_ = -1, port_ = 0;
  std::string bytes_;
  TermView view_;
};

// A remote session on the sample system, the door in a tmux pane.
class Node {
 public:
  // The sample is made here, not in Start, so that a test can change its files in between. A
  // failure is kept in ok_ and makes Start return false.
  explicit Node(const std::string& sample) {
    ok_ = MakeSample(dir.path(), "--users 20 --exitinfo 1 --baud 38400 --comport 1 --screens " SOURCE_DIR
                                 "/screens " + sample);
  }
  // Sets a key text of the configuration image: capacity-prefixed string at offset.
  void KeyText(size_t offset, const std::string& text) {
    std::vector<unsigned char> config = ReadBytes(dir / "CONFIG.EZY");
    // The length goes to offset and the characters follow it: "|end|" at 2977 sets byte 2977 to 5
    // and fills 2978 to 2982. Older characters beyond the new length stay but no longer count. The
    // text is not checked against the field's capacity.
    config[offset] = static_cast<unsigned char>(text.size());
    for (size_t i = 0; i < text.size(); ++i) config[offset + 1 + i] = static_cast<unsigned char>(text[i]);
    WriteBytes(dir / "CONFIG.EZY", config);
  }
  bool Start() {
    if (!ok_ || !TmuxAvailable()) return false;
    // /dev/tcp is a bash feature, so the script must run under bash. The door inherits descriptor
    // 3 from the shell. echo has to follow the door directly to catch its status, and the sleep
    // keeps the pane alive long enough to read it.
    WriteText(dir / "run.sh", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(caller.port()) + "\ncd '" + dir.path() +
                                  "'\nFOSSIL_COM1=fd:3 EZY='" + dir.path() + "' " VURIRUD_BINARY
                                  " /N1\necho EXIT=$?\nsleep 60\n");
    pane = std::make_unique<TmuxPane>(80, 25, "bash '" + dir / "run.sh" + "'");
    // The connection has to be accepted first, because Until reads the caller's bytes from it.
    return caller.Accept(kWaitMs) && Until([&] { return caller.bytes().find(kListUp) != std::string::npos; }) &&
           Shows("Torvik UserList");
  }
  // Keeps the caller's line read while it waits for done.
  bool Until(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    int64_t end = NowMs() + timeoutMs;
    // The condition is tested before the clock, so one that already holds succeeds without reading
    // the line, and data from the last Pump still counts.
    while (!done()) {
      if (NowMs() > end) return false;
      caller.Pump(20);
    }
    return true;
  }
  bool Shows(const std::string& text) {
    return Until([&] { return pane->Capture().find(text) != std::string::npos; });
  }
  void Keys(const std::string& keys) { pane->SendKeys(keys); }
  // The number inside "label[" on the status bar, or -1.
  long Bar(const std::string& label) {
    std::string screen = pane->Capture();
    // Takes up to five characters after the bracket, enough for 65535; stol stops at the first
    // that is no digit. In "Sec [157]" the label's 3 characters and " [" are skipped and 157 is
    // read. The page with that label must be showing.
    size_t at = screen.find(label + " [");
    if (at == std::string::npos) return -1;
    return std::stol(screen.substr(at + label.size() + 2, 5));
  }
  // TimeLeft as the drop file holds it: the bar shows what is left of it.
  long GrantedMinutes() { return Bar("TimeLeft") + Bar("TimeON"); }
  bool BarShows(const std::string& label, long value) {
    return Until([&] { return Bar(label) == value; });
  }
  std::string Log() { return ReadText(dir / "TKLOG.1"); }
  bool Exited() { return Shows("EXIT=0"); }

  // Members are destroyed in reverse order: the pane goes before the caller's sockets, and the
  // directory goes last.
  TempDir dir;
  TcpCaller caller;
  std::unique_ptr<TmuxPane> pane;

 private:
  bool ok_ = false;
};

// Every cell of a screen with its colours, for comparing two moments.
std::string Cells(const TermView& v) {
  std::string out;
  for (int r = 1; r <= v.rows(); ++r)
    for (int c = 1; c <= v.cols(); ++c) {
      TermCell cell = v.Cell(c, r);
      // Colours become letters, 0 as 'a' and 7 as 'h', so a change of colour alone makes the
      // strings differ. The cursor's position is not part of the comparison.
      out += Utf8(cell.ch) + static_cast<char>('a' + cell.fg) + static_cast<char>('a' + cell.bg);
    }
  return out;
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(SysopKeysE2E, PagesTimeKeysTextsNoiseCaptureSecurityAndLockOut) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  // 59990 lies one ten-minute step below the bound of 60000, so a few keys reach it. The steps
  // below share this one session and build on each other.
  Node node("--timeleft 59990 --security 100");
  node.KeyText(3587, "Hello\x01 sysop");  // Ctrl-F1
  node.KeyText(2916, "\x1b[1;31mAlt");    // Alt-F1
  // Keys are handled in order, so once a marker's bytes arrive, whatever the keys before it sent
  // has arrived too. That is how the test can show that a key sent nothing.
  node.KeyText(2916 + 61, "|end|");        // Alt-F2: a marker
  // Ctrl texts lie 41 bytes apart and Alt texts 61, so F3 sits at 82 and 122 from F1.
  node.KeyText(3587 + 82, "");             // Ctrl-F3
  node.KeyText(2916 + 122, "\x1b[0;0m");   // Alt-F3: a marker that draws nothing
  ASSERT_TRUE(node.Start()) << (node.pane ? node.pane->Capture() : "");

  // F1 comes last because its page carries the TimeLeft and TimeON figures that the time keys are
  // checked by.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"F2", "Real ["},          {"F3", "DL [#"},          {"F4", "[DELLED]"},
      {"F5", "[NOPAGE]"},        {"F6", "FSET_StartRow ["}, {"F7", "F 7"},
      {"F8", "PWD [********]"},  {"F9", "[ALT-J] Jump to DOS"}, {"F10", "[ALT-N] FakeNoise"},
      {"F11", "F 11 - [UnUsed]"}, {"F12", "a user list door"}, {"F1", "TimeLeft ["},
  };
  for (const auto& [key, text] : pages) {
    node.Keys(key);
    EXPECT_TRUE(node.Shows(text)) << key << "\n" << node.pane->Capture();
  }

  // The time keys, with the upper bound at 60000.
  ASSERT_EQ(node.GrantedMinutes(), 59990);
  // The bound is tested before a step, not after it: at 60000 ten more are refused, but from 59999
  // the step is taken and ends at 60009. A repeated value is met at once; that the key was ignored
  // shows in the next row, where 60000 drops to 59999.
  const std::vector<std::pair<std::string, long>> timeKeys = {
      {"PPage", 59991}, {"NPage", 59990}, {"C-PPage", 60000}, {"C-PPage", 60000},
      {"NPage", 59999}, {"C-PPage", 60009}, {"C-PPage", 60009},
  };
  for (const auto& [key, granted] : timeKeys) {
    node.Keys(key);
    EXPECT_TRUE(node.Until([&] { return node.GrantedMinutes() == granted; })) << key << " " << node.pane->Capture();
  }

  // Unknown keys change nothing on the caller's screen.
  std::string before = Cells(node.caller.view());
  size_t mark = node.caller.bytes().size();
  // M-F3 is the marker. It draws nothing, so the screen can be compared cell by cell with the one
  // before.
  for (const char* key : {"M-c", "M-b", "M-o", "M-F7", "M-F3"}) node.Keys(key);
  ASSERT_TRUE(node.Until([&] { return node.caller.bytes().find("\x1b[0;0m", mark) != std::string::npos; }));
  EXPECT_EQ(Cells(node.caller.view()), before) << node.caller.view().ScreenText();
  // Key texts go as they stand: \x01 dropped, an empty text sends nothing.
  mark = node.caller.bytes().size();
  for (const char* key : {"C-F1", "C-F3", "M-F1", "M-F2"}) node.Keys(key);
  ASSERT_TRUE(node.Until([&] { return node.caller.bytes().find("|end|", mark) != std::string::npos; }));
  // Comparing everything after the mark also proves that the empty Ctrl-F3 text added no byte
  // between its neighbours.
  EXPECT_EQ(node.caller.bytes().substr(mark), "Hello sysop\x1b[1;31mAlt|end|");

  // Line noise: 11 to 30 characters of 127..253.
  mark = node.caller.bytes().size();
  node.Keys("M-n");
  node.Keys("M-F2");
  ASSERT_TRUE(node.Until([&] { return node.caller.bytes().find("|end|", mark) != std::string::npos; }));
  // The 5 is the length of "|end|". Its characters are all below 127, so noise from 127 up cannot
  // be mistaken for the marker.
  std::string noise = node.caller.bytes().substr(mark, node.caller.bytes().size() - mark - 5);
  EXPECT_GE(noise.size(), 11u);
  EXPECT_LE(noise.size(), 30u);
  for (char c : noise) {
    // char may be signed, in which case byte 200 would compare as -56 without the cast.
    EXPECT_GE(static_cast<uint8_t>(c), 127);
    EXPECT_LE(static_cast<uint8_t>(c), 253);
  }

  // Two captures: 52 lines, two headers.
  node.Keys("M-s");
  node.Keys("M-s");
  auto captured = [&] { return Count(ReadText(node.dir / "TORVIK.CAP"), "\r\n"); };
  // Each capture adds 26 lines, its header among them, and the second is appended to the first.
  EXPECT_TRUE(node.Until([&] { return captured() == 52; })) << captured();
  EXPECT_EQ(Count(ReadText(node.dir / "TORVIK.CAP"), "******** Captering Screen with User: ["), 2u);

  // The security box: digits, Backspace, Left/Right, Enter and Escape; the list then
  // enforces the level (the first user is the sysop, at 65535).
  node.Keys("M-r");
  ASSERT_TRUE(node.Shows("SECURITY:")) << node.pane->Capture();
  // Three Backspaces clear the 100 the session began with.
  node.Keys("BSpace BSpace BSpace 5 Enter");
  EXPECT_TRUE(node.BarShows("Sec", 5)) << node.pane->Capture();
  node.caller.Send("\r");
  EXPECT_TRUE(node.Until([&] { return node.caller.bytes().find("your security is lower") != std::string::npos; }));
  node.Keys("M-r");
  ASSERT_TRUE(node.Shows("SECURITY:"));
  // From "5": Left and 1 give "15", Right and 0 give "150", Backspace and 7 give "157". Escape
  // keeps the edited value just as Enter does.
  node.Keys("Left 1 Right 0 BSpace 7 Escape");
  EXPECT_TRUE(node.BarShows("Sec", 157)) << node.pane->Capture();
  node.Keys("M-r");
  ASSERT_TRUE(node.Shows("SECURITY:"));
  // 70000 is above the 16-bit range. Cut to 16 bits it would become 4464, so 65535 shows that it
  // was clamped.
  node.Keys("BSpace BSpace BSpace 7 0 0 0 0 Enter");
  EXPECT_TRUE(node.BarShows("Sec", 65535)) << "clamped to the field's range\n" << node.pane->Capture();
  mark = node.caller.bytes().size();
  // The same key that was refused at level 5 now has to open the page; the mark keeps earlier
  // output from satisfying the search.
  node.caller.Send("\r");
  EXPECT_TRUE(node.Until([&] { return node.caller.bytes().find("user details", mark) != std::string::npos; }))
      << "the sysop's page opens at 65535";

  // Lock-out: the line drops, the session closes as a lost carrier, the level goes back 0.
  node.Keys("M-l");
  EXPECT_TRUE(node.Exited()) << node.pane->Capture();
  std::string log = node.Log();
  EXPECT_EQ(Count(log, "[SYS] sysop kicked user & locked him/her out"), 1u) << log;
  EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  std::vector<unsigned char> drop = ReadBytes(node.dir / "exitinfo.1");
  ASSERT_EQ(drop.size(), 1028u);
  // The level is a 16-bit number, low byte first. It stood at 65535 just before, so 0 can only
  // come from the lock-out.
  EXPECT_EQ(drop[97] | drop[98] << 8, 0) << "SecurityLevel";
}

TEST(SysopKeysE2E, TenMinuteStepsDownToTheLowerBoundAndTheTimeOut) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node("--timeleft 20");
  ASSERT_TRUE(node.Start()) << (node.pane ? node.pane->Capture() : "");
  ASSERT_EQ(node.GrantedMinutes(), 20);
  // The second ten-minute step is refused at 10, since it would leave nothing; one minute up gives
  // 11, from which the next step down reaches 1.
  const std::vector<std::pair<std::string, long>> keys = {
      {"C-NPage", 10}, {"C-NPage", 10}, {"PPage", 11},
  };
  for (const auto& [key, granted] : keys) {
    node.Keys(key);
    EXPECT_TRUE(node.Until([&] { return node.GrantedMinutes() == granted; })) << key << " " << node.pane->Capture();
  }
  // Down to 1, then to the minutes used: the time-out path ends the session.
  long used = node.Bar("TimeON");
  node.Keys("C-NPage");
  if (used == 0) node.Keys("NPage");
  EXPECT_TRUE(node.Until([&] { return node.caller.bytes().find("Time out - call back tomorrow!") != std::string::npos; }));
  EXPECT_TRUE(node.Exited()) << node.pane->Capture();
  EXPECT_NE(node.Log().find("[SYS] time out"), std::string::npos) << node.Log();
}

TEST(SysopKeysE2E, HangUpKicksTheCallerOnceAndTheSessionClosesNormally) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node("");
  ASSERT_TRUE(node.Start()) << (node.pane ? node.pane->Capture() : "");
  node.Keys("M-h");
  EXPECT_TRUE(node.Exited()) << node.pane->Capture();
  // The shell still holds descriptor 3 during its sleep, so the door's exit alone would not close
  // the connection. Seeing it end shows that the door dropped the line itself.
  EXPECT_TRUE(node.Until([&] { return !node.caller.connected(); })) << "the line was dropped";
  std::string log = node.Log();
  size_t kicked = log.find("[SYS] sysop kicked User");
  EXPECT_EQ(Count(log, "[SYS] sysop kicked User"), 1u) << log;
  size_t dropped = log.find("[SYS] user dropped carrier");
  ASSERT_NE(dropped, std::string::npos) << log;
  // If the kick entry were missing, kicked would be npos, the largest value, and this would fail
  // as well.
  EXPECT_LT(kicked, dropped);
  EXPECT_NE(log.find("Closing Session", dropped), std::string::npos) << log;
}

TEST(SysopKeysE2E, ACaptureThatFailsEndsAsARunTimeFailureWithTheDropFileBack) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node("--timeleft 40");
  // A directory under the capture's name cannot be opened for writing, which makes the capture
  // fail even for root.
  std::filesystem::create_directory(node.dir / "TORVIK.CAP");
  ASSERT_TRUE(node.Start()) << (node.pane ? node.pane->Capture() : "");
  // Must be read while the status bar is still up, since the failure ends the door.
  long left = node.Bar("TimeLeft");
  node.Keys("M-s");
  EXPECT_TRUE(node.Shows("EXIT=5")) << node.pane->Capture();
  EXPECT_TRUE(node.Until([&] { return node.caller.bytes().find("RunTimeError occured") != std::string::npos; }));
  std::string errors = ReadText(node.dir / "error.tk");
  EXPECT_NE(errors.find("CODE:5@ACCESS ERROR"), std::string::npos) << errors;
  std::vector<unsigned char> drop = ReadBytes(node.dir / "exitinfo.1");
  ASSERT_EQ(drop.size(), 1028u);
  long written = drop[274] | drop[275] << 8;
  // What goes back is the time left, not the time granted. A minute may pass between reading the
  // bar and the write, so one less is accepted.
  EXPECT_TRUE(written == left || written == left - 1) << written << " of " << left << " left";
}

TEST(SysopKeysE2E, CallerGoneWhileTheBoxIsOpenEndsOnceItCloses) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Node node("--security 100");
  ASSERT_TRUE(node.Start()) << (node.pane ? node.pane->Capture() : "");
  node.Keys("M-r");
  ASSERT_TRUE(node.Shows("SECURITY:")) << node.pane->Capture();
  // The box is already open here. The keys that follow must still be taken, and the lost line is
  // acted on after Enter closes the box.
  node.caller.Hangup();
  node.Keys("BSpace BSpace BSpace 4 2 Enter");
  EXPECT_TRUE(node.Exited()) << node.pane->Capture();
  std::string log = node.Log();
  EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
  std::vector<unsigned char> drop = ReadBytes(node.dir / "exitinfo.1");
  ASSERT_EQ(drop.size(), 1028u);
  EXPECT_EQ(drop[97] | drop[98] << 8, 42) << "the level typed goes back with the drop file";
}

}  // namespace
