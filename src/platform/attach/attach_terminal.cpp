// The attached terminal's connection: frames in, keys to the key queue. Its output goes as
// the door's own terminal's does (one frame at most held back), so nothing it does can
// hold the door or grow a buffer.
#include "platform/attach/attach_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/attach/attach.h"
#include "platform/wait.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/key_queue_room.h"
#include "platform/terminal/keyboard.h"

namespace plat {
namespace attached {

Terminal terminal;
RenderState shown;
Frame screenFrame;
Frame frame;
bool keysFromTerminal = false;

namespace {

constexpr int64_t kLoneEscMs = 30;
constexpr int kSendBuffer = 16384;  // the kernel doubles it

void OnKey(void*, uint16_t word) {
  keysFromTerminal = true;
  KbdPush(word);
}
KeyDecoder decoder(OnKey, nullptr);

void PassKeys(const uint8_t* bytes, size_t length) {
  if (terminal.ptyMaster >= 0) {
    // A program that does not read its keys loses them, as a full keyboard buffer would.
    ssize_t ignored = write(terminal.ptyMaster, bytes, length);
    (void)ignored;
    return;
  }
  decoder.Feed(bytes, length);
  terminal.escDeadline = decoder.Pending() ? MonotonicMs() + kLoneEscMs : 0;
}

// Frames from the attached terminal; anything not understood is skipped by its length.
void Parse(const uint8_t* bytes, size_t length) {
  Terminal& t = terminal;
  size_t i = 0;
  while (i < length) {
    if (t.headerGot < kFrameHeader) {
      t.header[t.headerGot++] = bytes[i++];
      if (t.headerGot == kFrameHeader) {
        t.payloadLeft = t.header[1] | (static_cast<size_t>(t.header[2]) << 8);
        t.sizeGot = 0;
        if (t.payloadLeft == 0) t.headerGot = 0;
      }
      continue;
    }
    const size_t take = std::min(t.payloadLeft, length - i);
    const char type = static_cast<char>(t.header[0]);
    if (type == kKeysFrame) {
      PassKeys(bytes + i, take);
    } else if (type == kSizeFrame) {
      for (size_t k = 0; k < take && t.sizeGot < sizeof t.size; ++k) t.size[t.sizeGot++] = bytes[i + k];
    }
    i += take;
    t.payloadLeft -= take;
    if (t.payloadLeft == 0) {
      if (type == kSizeFrame && t.sizeGot == sizeof t.size)
        SetSize(t.size[0] | t.size[1] << 8, t.size[2] | t.size[3] << 8);
      t.headerGot = 0;
    }
  }
}

}  // namespace

void Drop() {
  if (terminal.fd < 0) return;
  if (terminal.term.fd() >= 0) terminal.term.Detach();
  close(terminal.fd);
  terminal.fd = -1;
  NoteActivity();
  terminal.escDeadline = terminal.pendingSince = 0;
  decoder.Clear();
}

bool FlushOut() {
  if (terminal.term.Flush()) return true;
  if (terminal.term.gone()) Drop();
  return false;
}

void SetSize(int cols, int rows) {
  // A terminal that does not tell is taken to be big enough, as the door's own is.
  terminal.cols = cols > 0 ? cols : kScreenCols;
  terminal.rows = rows > 0 ? rows : kScreenRows;
  shown = RenderState{};
  terminal.problemShown = false;
  if (terminal.ptyMaster >= 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(terminal.cols);
    ws.ws_row = static_cast<unsigned short>(terminal.rows);
    ioctl(terminal.ptyMaster, TIOCSWINSZ, &ws);
  }
}

// While the key queue is full the terminal's bytes wait in the kernel, as the door's own
// terminal's do.
void Read() {
  for (int round = 0; round < 8 && terminal.fd >= 0; ++round) {
    size_t room = terminal.ptyMaster >= 0 ? 256 : std::min(KbdRoom() + 8, size_t{256});
    if (terminal.ptyMaster < 0 && KbdRoom() == 0) break;
    uint8_t buf[256];
    ssize_t n = recv(terminal.fd, buf, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {  // the terminal went (detached, closed, vanished): the door goes on
      Drop();
      return;
    }
    Parse(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < room) break;
  }
}

void Start(int fd) {
  // The kernel holds a few frames at most for a terminal that stops reading, so that one
  // that reads again is soon shown the screen as it is now.
  const int sendBuffer = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  terminal.fd = fd;
  NoteActivity();
  terminal.lent = false;
  terminal.term.Attach(fd);
  terminal.headerGot = terminal.payloadLeft = 0;
  terminal.escDeadline = terminal.pendingSince = 0;
  decoder.Clear();
  SetSize(kScreenCols, kScreenRows);
  const char reply[] = {kAttachedReply, '\n'};
  if (terminal.term.Send(std::string_view(reply, sizeof reply)) == TerminalOutput::Result::Gone) Drop();
}

// It read nothing since it went: its key queue being full, or the poll not having come round.
void DropIfGone() {
  if (terminal.fd < 0) return;
  pollfd p{terminal.fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) Drop();
}

void LookAtEscDeadline(int64_t now) {
  if (terminal.escDeadline > 0 && now >= terminal.escDeadline) {
    decoder.Flush();
    terminal.escDeadline = 0;
  }
}

void ClearKeys() {
  terminal.escDeadline = 0;
  decoder.Clear();
}

}  // namespace attached

bool AttachClientPresent() { return attached::terminal.fd >= 0 && !attached::terminal.lent; }

void AttachNoteConsoleKey() { attached::keysFromTerminal = false; }

}  // namespace plat
