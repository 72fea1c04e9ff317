// The sysop's terminal: raw mode, the screen memory drawn through the diff renderer, and
// the terminal's bytes fed to the key decoder. Nothing but the rendering is ever written,
// and never so that it could wait: a terminal that does not read misses frames.
#include "platform/terminal/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/attach/attach.h"
#include "platform/terminal/console_restore.h"
#include "platform/terminal/console_suspend.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/key_queue_room.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/render.h"
#include "platform/dos/same_file.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminal_output.h"
#include "platform/wait.h"

namespace plat {
namespace {

constexpr int64_t kTickMs = 30;     // long output is drawn this often
constexpr int64_t kLoneEscMs = 30;  // terminals send a sequence in one burst
constexpr unsigned kMaxBeepsPerDraw = 3;
// Colours, autowrap and the cursor as a shell expects them.
constexpr char kNormalModes[] = "\x1b[0m\x1b[?7h\x1b[?25h";

// What every wait reads comes first, together; the frames and settings after.
struct Console {
  bool open = false;       // raw mode is on and must be undone
  bool terminal = false;   // the terminal is still there (no EIO, no end of file)
  bool suspended = false;  // lent to a child program
  int inFd = 0;
  int outFd = 1;
  int64_t pendingSince = 0;  // the oldest change not drawn yet; 0 = none
  int64_t escDeadline = 0;
  termios saved{};
  termios raw{};
  struct sigaction oldWinch {};
  int cols = kScreenCols;
  int rows = kScreenRows;
  bool problemShown = false;
  std::string out;
  TerminalOutput term;
};

Console con;
// The terminal's copies of the screen, apart from the state every wait reads: what it
// shows, the screen as it is now, and what the terminal is to show of it.
RenderState terminalState;
Frame screenFrame;
Frame frame;

// For the signal handlers: a copy of the settings to restore, and whether to.
termios emergencySaved;
volatile sig_atomic_t emergencyArmed = 0;
// Where the cursor goes on the way out: the row below the last drawn content (0: unknown),
// and the terminal's height (a row below it means scrolling one line).
volatile sig_atomic_t giveBackRow = 0;
volatile sig_atomic_t terminalRows = kScreenRows;
volatile sig_atomic_t resized = 0;
// The terminal's non-blocking descriptor, and the flags to put back on it (-1: none).
volatile sig_atomic_t emergencyFd = 1;
volatile sig_atomic_t emergencyFlags = -1;

void OnKey(void*, uint16_t word) {
  AttachNoteConsoleKey();
  KbdPush(word);
}
KeyDecoder decoder(OnKey, nullptr);

void OnWinch(int) { resized = 1; }

void ReadSize() {
  winsize ws{};
  if (ioctl(con.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    con.cols = ws.ws_col;
    con.rows = ws.ws_row;
  } else {
    con.cols = kScreenCols;  // a terminal that does not tell is taken to be big enough
    con.rows = kScreenRows;
  }
}

bool SizeFits() { return TerminalFits(con.cols, con.rows); }

void TerminalGone() {
  con.terminal = false;
  decoder.Clear();
  con.escDeadline = 0;
}

// Sends a frame without waiting. A frame the terminal cannot take now is dropped and the
// next one drawn whole; a terminal that went away turns the console headless.
void Write(const std::string& bytes) {
  switch (con.term.Send(bytes)) {
    case TerminalOutput::Result::Taken:
      break;
    case TerminalOutput::Result::Dropped:
      terminalState.known = false;
      break;
    case TerminalOutput::Result::Gone:
      TerminalGone();
      break;
  }
}

void AttachOutput() {
  con.term.Attach(con.outFd);
  emergencyFd = con.term.fd();
  emergencyFlags = con.term.fd() == con.outFd ? fcntl(con.outFd, F_GETFL) & ~O_NONBLOCK : -1;
}

bool Drawing() { return con.open && con.terminal && !con.suspended; }

bool BlankCell(const Frame& f, int col, int row) {
  size_t at = (row - 1) * kScreenCols * 2 + (col - 1) * 2;
  uint8_t ch = f.cells[at];
  return (ch == 0x00 || ch == ' ' || ch == 0xFF) && (f.cells[at + 1] & 0x70) == 0;
}

// The row below the last drawn content, so that what follows (the shell's prompt) does
// not overwrite the door's last screen; 0 when nothing is known to be drawn.
int RowBelowContent() {
  if (!SizeFits() || !terminalState.known) return 0;
  for (int row = terminalState.shown.rows; row >= 1; --row)
    for (int col = 1; col <= kScreenCols; ++col)
      if (!BlankCell(terminalState.shown, col, row)) return row + 1;
  return 1;
}

// Async-signal-safe: normal modes, then the cursor to the start of `row`.
size_t FormatGiveBack(char* out, int row, int rows) {
  size_t n = 0;
  for (const char* p = kNormalModes; *p; ++p) out[n++] = *p;
  if (row <= 0) {
    out[n++] = '\r';
    out[n++] = '\n';
    return n;
  }
  int target = row < rows ? row : rows;
  char digits[8];
  int d = 0;
  for (; target > 0 && d < 8; target /= 10) digits[d++] = static_cast<char>('0' + target % 10);
  out[n++] = '\x1b';
  out[n++] = '[';
  while (d > 0) out[n++] = digits[--d];
  for (const char* p = ";1H"; *p; ++p) out[n++] = *p;
  if (row > rows) {  // scrolls the terminal by one line
    out[n++] = '\r';
    out[n++] = '\n';
  }
  return n;
}

// The cursor goes to the start of row (0: below the last content).
void GiveBack(int row = 0) {
  if (con.terminal) {
    char buf[64];
    con.out.assign(buf, FormatGiveBack(buf, row > 0 ? row : RowBelowContent(), con.rows));
    Write(con.out);
  }
  con.term.Detach();
  tcsetattr(con.inFd, TCSANOW, &con.saved);
  emergencyArmed = 0;
}

void ShowSizeProblem() {
  con.out += "\x1b[0m\x1b[?7h\x1b[?25h\x1b[H\x1b[2J";
  con.out += ConsoleSizeProblem();
  con.out += "\r\n";
  con.problemShown = true;
  terminalState = RenderState{};  // once it fits again the screen is drawn whole
  giveBackRow = 0;
}

}  // namespace

bool ConsoleOpen(int callerFd) {
  if (con.open) return true;
  if (callerFd == 0 || callerFd == 1 || !isatty(0) || !isatty(1)) return false;
  if (callerFd >= 0 && (SameFile(callerFd, 0) || SameFile(callerFd, 1))) return false;
  if (tcgetattr(con.inFd, &con.saved) != 0) return false;
  con.raw = con.saved;
  // Raw: among the rest no ISIG, so Ctrl-C and Ctrl-Z arrive as characters 3 and 26 and
  // end nothing.
  cfmakeraw(&con.raw);
  emergencySaved = con.saved;
  emergencyArmed = 1;
  if (tcsetattr(con.inFd, TCSANOW, &con.raw) != 0) {
    emergencyArmed = 0;
    return false;
  }
  static const bool closeAtExit = (std::atexit(ConsoleClose), true);
  (void)closeAtExit;

  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &con.oldWinch);

  con.open = con.terminal = true;
  con.suspended = con.problemShown = false;
  AttachOutput();
  terminalState = RenderState{};
  con.pendingSince = con.escDeadline = 0;
  decoder.Clear();
  ReadSize();
  terminalRows = con.rows;
  giveBackRow = 0;
  AfterWriteHook = ConsoleTick;
  ConsoleRefresh();
  return true;
}

bool ConsolePresent() { return con.open && con.terminal; }

bool ConsoleHungUp() { return con.open && !con.terminal; }

std::string ConsoleSizeProblem() {
  if (!ConsolePresent() || SizeFits()) return {};
  return SizeProblemText(con.cols, con.rows);
}

namespace {

// Draws on the terminal what changed since its last frame, and the beeps.
[[gnu::noinline]] void Draw(unsigned beeps) {
  if (resized) {
    resized = 0;
    ReadSize();
    terminalRows = con.rows;
    giveBackRow = 0;
    terminalState = RenderState{};
    con.problemShown = false;
  }
  // The last frame is still going out: this one is dropped. Frames go whole or not at all,
  // so once the terminal has taken that one, the next drawing starts from what it shows.
  if (!con.term.Flush()) {
    if (con.term.gone()) TerminalGone();
    con.pendingSince = 0;
    return;
  }
  con.out.clear();
  if (!SizeFits()) {
    if (!con.problemShown) ShowSizeProblem();
  } else {
    CaptureFrame(screenFrame);
    WindowFrame(screenFrame, con.rows, terminalState.windowTop, frame);
    RenderFrame(terminalState, frame, con.out);
    if (!con.out.empty()) giveBackRow = RowBelowContent();
  }
  con.out.append(std::min(beeps, kMaxBeepsPerDraw), '\a');
  if (!con.out.empty()) Write(con.out);
  con.pendingSince = 0;
}

}  // namespace

// The door's own terminal and the attached one both show the screen memory; the beeps go
// to both.
void ConsoleRefresh() {
  const unsigned beeps = TakePendingBeeps();
  if (AttachBusy()) AttachRefresh(beeps);
  if (Drawing()) Draw(beeps);
}

// Called after every change of the screen memory: draws once the oldest change not yet
// drawn is kTickMs old, so long output shows every few tens of milliseconds and a burst
// of changes (a clear, then the new text) is drawn as one.
void ConsoleTick() {
  AttachTick();
  if (!Drawing()) return;
  int64_t now = MonotonicMs();
  if (con.pendingSince == 0) {
    con.pendingSince = now;
    return;
  }
  if (now - con.pendingSince >= kTickMs) ConsoleRefresh();
}

void ConsoleClose() {
  if (!con.open) return;
  if (AfterWriteHook == ConsoleTick) AfterWriteHook = nullptr;
  if (!con.suspended) {
    ConsoleRefresh();
    GiveBack();
  }
  sigaction(SIGWINCH, &con.oldWinch, nullptr);
  con.open = con.terminal = con.suspended = false;
  decoder.Clear();
  con.escDeadline = 0;
}

void ConsoleSuspend() {
  if (Drawing()) {
    ConsoleRefresh();
    // A program started from the door writes on from the PC cursor, as on the PC.
    GiveBack(SizeFits() && terminalState.known ? terminalState.shown.cursorRow : 0);
    con.suspended = true;
    decoder.Clear();
    con.escDeadline = 0;
  }
  AttachSuspend();
}

void ConsoleResume() {
  AttachResume();
  if (!con.open || !con.suspended) return;
  con.suspended = false;
  emergencyArmed = 1;
  tcsetattr(con.inFd, TCSANOW, &con.raw);
  AttachOutput();
  resized = 1;  // the size may have changed meanwhile; the screen is drawn whole
  ConsoleRefresh();
}

// While the key queue is full there is nothing to wait for: the terminal's bytes stay in
// the kernel until keys are taken, and a poll on them would return at once, again and again.
int ConsoleInputFd() {
  return ConsolePresent() && !con.suspended && KbdRoom() > 0 ? con.inFd : -1;
}

bool SysopKeysPossible() { return ConsoleInputFd() >= 0 || AttachClientPresent(); }

void ConsoleReadInput() {
  if (AttachBusy()) AttachService();
  if (!ConsolePresent() || con.suspended) return;
  for (int round = 0; round < 8; ++round) {
    size_t room = std::min(KbdRoom(), size_t{256});
    if (room == 0) break;
    pollfd p{con.inFd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (p.revents & POLLIN) {
      uint8_t buf[256];
      ssize_t n = read(con.inFd, buf, room);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {  // end of file or EIO: the terminal went away, the door goes on
        TerminalGone();
        return;
      }
      decoder.Feed(buf, static_cast<size_t>(n));
      con.escDeadline = decoder.Pending() ? MonotonicMs() + kLoneEscMs : 0;
      if (static_cast<size_t>(n) < room) break;
    } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      TerminalGone();
      return;
    } else {
      break;
    }
  }
  if (con.escDeadline > 0 && MonotonicMs() >= con.escDeadline) {
    decoder.Flush();
    con.escDeadline = 0;
  }
}

int64_t ConsolePendingEscDeadline() { return con.escDeadline; }

int ConsoleOutputFd() { return Drawing() && con.term.Pending() ? con.term.fd() : -1; }

void ConsoleEmergencyRestore() {
  if (!emergencyArmed) return;
  emergencyArmed = 0;
  char buf[64];
  size_t n = FormatGiveBack(buf, giveBackRow, terminalRows);
  ssize_t ignored = write(emergencyFd, buf, n);  // non-blocking: a stalled terminal misses it
  (void)ignored;
  if (emergencyFlags != -1) fcntl(emergencyFd, F_SETFL, static_cast<int>(emergencyFlags));
  tcsetattr(0, TCSANOW, &emergencySaved);
}

}  // namespace plat
