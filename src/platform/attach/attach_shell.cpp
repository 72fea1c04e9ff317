// Lending the attached terminal to a program the sysop starts from it (the shell): the
// program runs on a pty of its own, relayed to the attached terminal byte for byte.
// Nothing from AttachShellBegin to AttachShellEnd uses the heap.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/attach/attach.h"
#include "platform/attach/attach_shell.h"
#include "platform/attach/attach_terminal.h"

namespace plat {
namespace {

constexpr size_t kRelayBytes = 4096;
char relay[kRelayBytes];  // the program's output not yet passed on

}  // namespace

void AttachSuspend() {
  attached::Terminal& t = attached::terminal;
  if (!attached::keysFromTerminal || !AttachClientPresent()) return;
  // What the door drew stays; the program writes on from the row of the PC cursor.
  const bool whole = attached::FlushOut();
  if (t.fd < 0) return;
  char moveTo[48];
  // The cursor's row as the terminal shows it (a window's row on a short terminal).
  const int row = attached::shown.known ? attached::shown.shown.cursorRow : std::min(CursorRow(), t.rows);
  // A frame cut short ends in a CAN, which ends any escape sequence it left open.
  const int len =
      std::snprintf(moveTo, sizeof moveTo, "%s%s\x1b[%d;1H", whole ? "" : "\x18", attached::kNormalModes, row);
  if (len > 0) {
    ssize_t ignored = send(t.fd, moveTo, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
  t.term.Detach();  // its buffer is heap memory: untouched until the heap is back
  attached::shown = RenderState{};
  t.lent = true;
}

void AttachResume() {
  attached::terminal.lent = false;
  attached::shown = RenderState{};  // the door's screen is drawn whole again
  attached::terminal.problemShown = false;
}

int AttachShellBegin() {
  attached::Terminal& t = attached::terminal;
  if (t.fd < 0 || !t.lent) return -1;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  static char slaveName[64];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    close(master);
    return -1;
  }
  const int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    return -1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  t.ptyMaster = master;
  t.relayLen = 0;
  attached::ClearKeys();
  attached::SetSize(t.cols, t.rows);
  return slave;
}

int AttachShellRelay(int pid) {
  attached::Terminal& t = attached::terminal;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return status;
    if (t.ptyMaster < 0) {  // the terminal went: its program was hung up
      do r = waitpid(pid, &status, 0);
      while (r < 0 && errno == EINTR);
      return status;
    }
    pollfd fds[2];
    nfds_t n = 0;
    // The program's output waits while the attached terminal does not take it.
    fds[n++] = {t.ptyMaster, static_cast<short>(t.relayLen == 0 ? POLLIN : 0), 0};
    if (t.fd >= 0) fds[n++] = {t.fd, static_cast<short>(POLLIN | (t.relayLen > 0 ? POLLOUT : 0)), 0};
    // The program's end is seen by its pty closing; the timeout catches one whose
    // descendants keep the pty open.
    if (poll(fds, n, 250) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      ssize_t got = read(t.ptyMaster, relay, sizeof relay);
      if (got > 0) t.relayLen = static_cast<size_t>(got);
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      do r = waitpid(pid, &status, 0);
      while (r < 0 && errno == EINTR);
      return status;
    }
    if (t.fd >= 0 && t.relayLen > 0) {
      ssize_t sent = send(t.fd, relay, t.relayLen, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        std::memmove(relay, relay + sent, t.relayLen - static_cast<size_t>(sent));
        t.relayLen -= static_cast<size_t>(sent);
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        attached::Drop();
      }
    }
    if (n > 1 && t.fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) attached::Read();
    if (t.fd < 0) {
      // Closing the master hangs the program's terminal up: the shell ends.
      close(t.ptyMaster);
      t.ptyMaster = -1;
    }
  }
}

void AttachShellEnd() {
  attached::Terminal& t = attached::terminal;
  if (t.ptyMaster >= 0) close(t.ptyMaster);
  t.ptyMaster = -1;
  t.relayLen = 0;
}

}  // namespace plat
