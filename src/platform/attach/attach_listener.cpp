// The node's attach socket, door side. Every descriptor here is non-blocking and
// close-on-exec; the attached terminal's output goes as the door's own terminal's does
// (one frame at most held back, a terminal that stops reading is drawn on again once it
// has taken that frame), so nothing it does can hold the door or grow a buffer.
#include "platform/attach/attach.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/attach/attach_socket.h"
#include "platform/terminal/console.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/key_queue_room.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/render.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminal_output.h"
#include "platform/line/wait.h"

namespace plat {

AttachStatusText AttachStatus = nullptr;

namespace {

constexpr int kBacklog = 4;
constexpr size_t kMaxWaiting = kAttachPollFds - 2;  // connections that have not said what they want
constexpr int64_t kHelloMs = 2000;
constexpr int64_t kTickMs = 30;     // long output is drawn this often, as on the door's terminal
constexpr int64_t kLoneEscMs = 30;
constexpr unsigned kMaxBeepsPerDraw = 3;
constexpr size_t kRelayBytes = 4096;
constexpr int kSendBuffer = 16384;  // the kernel doubles it
// Colours, autowrap and the cursor as a shell expects them.
constexpr char kNormalModes[] = "\x1b[0m\x1b[?7h\x1b[?25h";

struct Waiting {
  int fd = -1;
  int64_t deadline = 0;
};

// The attached terminal: what every wait reads, and the frame being read from it.
struct Client {
  int fd = -1;
  // Lent to a program (from AttachSuspend to AttachResume), on a pty: its master and the
  // bytes not yet passed on (relay).
  bool lent = false;
  int ptyMaster = -1;
  int64_t escDeadline = 0;
  int64_t pendingSince = 0;
  int cols = kScreenCols;
  int rows = kScreenRows;
  bool problemShown = false;
  std::string draw;
  TerminalOutput term;
  // The frame being read: its header, then the payload still to come.
  uint8_t header[kFrameHeader];
  size_t headerGot = 0;
  size_t payloadLeft = 0;
  uint8_t size[4];
  size_t sizeGot = 0;
  size_t relayLen = 0;
};

int node = 0;
int listenFd = -1;
// The listener announces a connection by SIGIO, which ends the wait in progress, so it need
// not be among the descriptors every wait polls (false: it is polled, as when the signal
// could not be set up).
bool listenerSignals = false;
volatile sig_atomic_t connectionPending = 0;

void OnConnection(int) {
  connectionPending = 1;
  WakeWait();
}
SocketPlace place;
Waiting waiting[kMaxWaiting];
Client client;
// The client's copies of the screen (what its terminal shows, the frame being drawn) and
// the relay's bytes, apart from the state every wait reads.
RenderState terminalState;
Frame frame;
char relay[kRelayBytes];
bool keysFromClient = false;

// For the signal's way out: what to remove, and only by the door that made it.
char emergencyName[64];
volatile sig_atomic_t emergencyDirFd = -1;
dev_t socketDev = 0;
ino_t socketIno = 0;
pid_t owner = 0;

void OnKey(void*, uint16_t word) {
  keysFromClient = true;
  KbdPush(word);
}
KeyDecoder decoder(OnKey, nullptr);

void SendNow(int fd, const std::string& text) {
  ssize_t ignored = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
}

void Refuse(int fd, const std::string& why) {
  SendNow(fd, std::string(1, kRefusedReply) + why + "\n");
  close(fd);
}

std::string NodeText() { return "node " + std::to_string(node); }

// The same user as the door, or root.
bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == geteuid();
}

bool OurSocket(int dirFd, const char* name) {
  struct stat st {};
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
         st.st_dev == socketDev && st.st_ino == socketIno;
}

void DropClient() {
  if (client.fd < 0) return;
  if (client.term.fd() >= 0) client.term.Detach();
  close(client.fd);
  client.fd = -1;
  client.escDeadline = client.pendingSince = 0;
  decoder.Clear();
}

// Sends what waits of the last frame; false while some of it still waits.
bool FlushOut() {
  if (client.term.Flush()) return true;
  if (client.term.gone()) DropClient();
  return false;
}

void SetSize(int cols, int rows) {
  // A terminal that does not tell is taken to be big enough, as the door's own is.
  client.cols = cols > 0 ? cols : kScreenCols;
  client.rows = rows > 0 ? rows : kScreenRows;
  terminalState = RenderState{};
  client.problemShown = false;
  if (client.ptyMaster >= 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(client.cols);
    ws.ws_row = static_cast<unsigned short>(client.rows);
    ioctl(client.ptyMaster, TIOCSWINSZ, &ws);
  }
}

void PassKeys(const uint8_t* bytes, size_t length) {
  if (client.ptyMaster >= 0) {
    // A program that does not read its keys loses them, as a full keyboard buffer would.
    ssize_t ignored = write(client.ptyMaster, bytes, length);
    (void)ignored;
    return;
  }
  decoder.Feed(bytes, length);
  client.escDeadline = decoder.Pending() ? MonotonicMs() + kLoneEscMs : 0;
}

// Frames from the attached terminal; anything not understood is skipped by its length.
void Parse(const uint8_t* bytes, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (client.headerGot < kFrameHeader) {
      client.header[client.headerGot++] = bytes[i++];
      if (client.headerGot == kFrameHeader) {
        client.payloadLeft = client.header[1] | (static_cast<size_t>(client.header[2]) << 8);
        client.sizeGot = 0;
        if (client.payloadLeft == 0) client.headerGot = 0;
      }
      continue;
    }
    const size_t take = std::min(client.payloadLeft, length - i);
    const char type = static_cast<char>(client.header[0]);
    if (type == kKeysFrame) {
      PassKeys(bytes + i, take);
    } else if (type == kSizeFrame) {
      for (size_t k = 0; k < take && client.sizeGot < sizeof client.size; ++k)
        client.size[client.sizeGot++] = bytes[i + k];
    }
    i += take;
    client.payloadLeft -= take;
    if (client.payloadLeft == 0) {
      if (type == kSizeFrame && client.sizeGot == sizeof client.size)
        SetSize(client.size[0] | client.size[1] << 8, client.size[2] | client.size[3] << 8);
      client.headerGot = 0;
    }
  }
}

// Reads what the attached terminal sent; while the key queue is full its bytes wait in
// the kernel, as the door's own terminal's do.
void ReadClient() {
  for (int round = 0; round < 8 && client.fd >= 0; ++round) {
    size_t room = client.ptyMaster >= 0 ? 256 : std::min(KbdRoom() + 8, size_t{256});
    if (client.ptyMaster < 0 && KbdRoom() == 0) break;
    uint8_t buf[256];
    ssize_t n = recv(client.fd, buf, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {  // the terminal went (detached, closed, vanished): the door goes on
      DropClient();
      return;
    }
    Parse(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < room) break;
  }
}

void StartClient(int fd) {
  // The kernel holds a few frames at most for a terminal that stops reading, so that one
  // that reads again is soon shown the screen as it is now.
  const int sendBuffer = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  client.fd = fd;
  client.lent = false;
  client.term.Attach(fd);
  client.headerGot = client.payloadLeft = 0;
  client.escDeadline = client.pendingSince = 0;
  decoder.Clear();
  SetSize(kScreenCols, kScreenRows);
  const char reply[] = {kAttachedReply, '\n'};
  if (client.term.Send(std::string_view(reply, sizeof reply)) == TerminalOutput::Result::Gone) DropClient();
}

// An attached terminal that went without the door reading its end yet (it read nothing
// since, its key queue being full, or the poll not having come round).
void DropClientIfGone() {
  if (client.fd < 0) return;
  pollfd p{client.fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) DropClient();
}

void Answer(size_t slot, char request) {
  const int fd = waiting[slot].fd;
  waiting[slot].fd = -1;
  if (request == kStatusHello) {
    std::string status = AttachStatus ? AttachStatus() : "\t";
    std::replace(status.begin(), status.end(), '\n', ' ');  // the answer is one line
    DropClientIfGone();
    SendNow(fd, std::string(1, kStatusReply) + status + "\t" + (client.fd >= 0 ? "1" : "0") + "\n");
    close(fd);
  } else if (request == kAttachHello || request == kAttachForceHello) {
    DropClientIfGone();
    if (client.fd >= 0 && request != kAttachForceHello) {
      Refuse(fd, "A terminal is attached to " + NodeText() + " already (--force takes it over)");
      return;
    }
    if (client.lent) {
      Refuse(fd, "The sysop's shell is running on " + NodeText() + "; attach when it ends");
      return;
    }
    if (client.fd >= 0) {
      // After a CAN, which ends an escape sequence that a frame cut short left open.
      const std::string bye = "\x18" + std::string(kNormalModes) + "\r\nAnother terminal took over " + NodeText() + "\r\n";
      SendNow(client.fd, bye);
      DropClient();
    }
    StartClient(fd);
  } else {
    Refuse(fd, "Not an attach request");
  }
}

void ReadHello(size_t slot) {
  char request = 0;
  ssize_t n = recv(waiting[slot].fd, &request, 1, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    close(waiting[slot].fd);
    waiting[slot].fd = -1;
    return;
  }
  Answer(slot, request);
}

void AcceptAll() {
  while (listenFd >= 0) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the connection waits in the backlog
    }
    if (!PeerAllowed(fd)) {
      Refuse(fd, "Not allowed: the door on " + NodeText() + " belongs to another user");
      continue;
    }
    size_t slot = 0;
    while (slot < kMaxWaiting && waiting[slot].fd >= 0) ++slot;
    if (slot == kMaxWaiting) {
      Refuse(fd, "Too many connections to " + NodeText() + " at once");
      continue;
    }
    waiting[slot] = {fd, MonotonicMs() + kHelloMs};
    ReadHello(slot);
  }
}

void LookAtDeadlines() {
  if (AttachDeadline() == 0) return;  // nothing is due: the clock need not be read
  const int64_t now = MonotonicMs();
  for (Waiting& w : waiting)
    if (w.fd >= 0 && now >= w.deadline) {
      close(w.fd);
      w.fd = -1;
    }
  if (client.escDeadline > 0 && now >= client.escDeadline) {
    decoder.Flush();
    client.escDeadline = 0;
  }
}

// What each slot of the last AttachPollFds stands for.
enum SlotKind : int { kListenerSlot = -1, kClientSlot = -2 };
int slotKinds[kAttachPollFds];
// When a wait last polled the listener and the connections and handled what it found:
// looks at the keys within the same millisecond need not ask the kernel again.
int64_t polledAtMs = -1;

}  // namespace

std::string AttachListen(const std::string& hostDir, int nodeNumber) {
  if (listenFd >= 0) return "";
  node = nodeNumber;
  const std::string name = AttachSocketName(node);
  if (!OpenSocketPlace(hostDir, name, place))
    return "Not listening for the sysop: " + hostDir + ": " + std::strerror(errno);
  auto giveUp = [](const std::string& why) {
    CloseSocketPlace(place);
    return why + ": not listening for the sysop";
  };
  struct stat st {};
  if (fstatat(place.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return giveUp(place.path + " is not a socket");
    const int probe = ConnectSocketPlace(place);
    if (probe >= 0) {
      close(probe);
      return giveUp("A door is running on " + NodeText() + " (" + place.path + ")");
    }
    if (errno != ECONNREFUSED) return giveUp(place.path + ": " + std::strerror(errno));
    unlinkat(place.dirFd, name.c_str(), 0);  // a door that is gone left it
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return giveUp(std::string("socket: ") + std::strerror(errno));
  const mode_t oldMask = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&place.addr), place.addrLen);
  const int bindErr = errno;
  umask(oldMask);
  if (bound != 0 || listen(fd, kBacklog) != 0 ||
      fstatat(place.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = bound != 0 ? bindErr : errno;
    if (bound == 0) unlinkat(place.dirFd, name.c_str(), 0);
    close(fd);
    if (err == EADDRINUSE) return giveUp("A door is running on " + NodeText() + " (" + place.path + ")");
    return giveUp(place.path + ": " + std::strerror(err));
  }
  listenFd = fd;
  OpenWaitWake();
  struct sigaction sa {};
  sa.sa_handler = OnConnection;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);  // a mask inherited from the BBS would hold the signal back
  listenerSignals = sigaction(SIGIO, &sa, nullptr) == 0 && sigprocmask(SIG_UNBLOCK, &io, nullptr) == 0 &&
                    fcntl(fd, F_SETOWN, getpid()) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC) == 0;
  connectionPending = 1;  // one that came before the signal was set up
  socketDev = st.st_dev;
  socketIno = st.st_ino;
  owner = getpid();
  std::snprintf(emergencyName, sizeof emergencyName, "%s", name.c_str());
  emergencyDirFd = place.dirFd;
  static const bool closeAtExit = (std::atexit(AttachClose), true);
  (void)closeAtExit;
  // Long output is drawn on an attached terminal while it runs, even without a terminal of
  // the door's own.
  if (AfterWriteHook == nullptr) AfterWriteHook = ConsoleTick;
  return "";
}

void AttachClose() {
  if (getpid() != owner) return;
  if (client.ptyMaster >= 0) AttachShellEnd();
  DropClient();
  for (Waiting& w : waiting)
    if (w.fd >= 0) {
      close(w.fd);
      w.fd = -1;
    }
  if (listenFd >= 0) {
    close(listenFd);
    listenFd = -1;
    listenerSignals = false;
    emergencyDirFd = -1;
    if (OurSocket(place.dirFd, emergencyName)) unlinkat(place.dirFd, emergencyName, 0);
  }
  CloseSocketPlace(place);
}

void AttachEmergencyRemove() {
  const int dirFd = emergencyDirFd;
  if (dirFd < 0 || getpid() != owner) return;
  emergencyDirFd = -1;
  if (OurSocket(dirFd, emergencyName)) unlinkat(dirFd, emergencyName, 0);
}

bool AttachClientPresent() { return client.fd >= 0 && !client.lent; }

void AttachNoteConsoleKey() { keysFromClient = false; }

size_t AttachPollFds(pollfd* fds) {
  size_t n = 0;
  if (listenFd >= 0 && !listenerSignals) {
    slotKinds[n] = kListenerSlot;
    fds[n++] = {listenFd, POLLIN, 0};
  }
  for (size_t i = 0; i < kMaxWaiting; ++i)
    if (waiting[i].fd >= 0) {
      slotKinds[n] = static_cast<int>(i);
      fds[n++] = {waiting[i].fd, POLLIN, 0};
    }
  if (client.fd >= 0) {
    short events = 0;
    if (KbdRoom() > 0 || client.ptyMaster >= 0) events |= POLLIN;
    if (client.term.Pending()) events |= POLLOUT;
    if (events != 0) {
      slotKinds[n] = kClientSlot;
      fds[n++] = {client.fd, events, 0};
    }
  }
  return n;
}

namespace {

// Connections the listener has signalled are taken in.
void TakeSignalledConnections() {
  if (!listenerSignals || !connectionPending || listenFd < 0) return;
  connectionPending = 0;
  AcceptAll();
}

}  // namespace

void AttachHandlePoll(const pollfd* fds, size_t count) {
  // The terminal's events first: a status asked for in the moment the terminal went
  // answers that none is attached.
  for (size_t i = 0; i < count; ++i) {
    if (slotKinds[i] != kClientSlot || fds[i].revents == 0) continue;
    if (fds[i].revents & POLLOUT) FlushOut();
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient();
    if (client.fd >= 0 && (fds[i].revents & (POLLERR | POLLNVAL))) DropClient();
  }
  TakeSignalledConnections();
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0 || slotKinds[i] == kClientSlot) continue;
    if (slotKinds[i] == kListenerSlot) {
      AcceptAll();
    } else if (waiting[slotKinds[i]].fd == fds[i].fd) {
      ReadHello(static_cast<size_t>(slotKinds[i]));
    }
  }
  LookAtDeadlines();
  polledAtMs = MonotonicMs();
}

void AttachService() {
  if (listenFd < 0) return;
  // Within the millisecond of a wait's poll the terminal's events are known already.
  if (polledAtMs >= 0 && MonotonicMs() == polledAtMs) return TakeSignalledConnections();
  pollfd fds[kAttachPollFds];
  const size_t n = AttachPollFds(fds);
  if (n > 0 && poll(fds, n, 0) > 0) return AttachHandlePoll(fds, n);
  TakeSignalledConnections();
  LookAtDeadlines();
}

int64_t AttachDeadline() {
  int64_t at = client.escDeadline;
  for (const Waiting& w : waiting)
    if (w.fd >= 0 && (at == 0 || w.deadline < at)) at = w.deadline;
  return at;
}

namespace {

// Draws on the attached terminal what changed since its last frame, and the beeps.
[[gnu::noinline]] void DrawClient(unsigned beeps) {
  if (client.term.fd() < 0) client.term.Attach(client.fd);  // lent to a program until now
  client.pendingSince = 0;
  if (!FlushOut()) return;  // not reading: drawn on when it has taken the last frame
  client.draw.clear();
  if (client.cols < kScreenCols || client.rows < kScreenRows) {
    if (!client.problemShown) {
      client.draw = std::string(kNormalModes) + "\x1b[H\x1b[2J" + SizeProblemText(client.cols, client.rows) + "\r\n";
      client.problemShown = true;
      terminalState = RenderState{};
    }
  } else {
    CaptureFrame(frame);
    RenderFrame(terminalState, frame, client.draw);
  }
  client.draw.append(std::min(beeps, kMaxBeepsPerDraw), '\a');
  if (!client.draw.empty() && client.term.Send(client.draw) == TerminalOutput::Result::Gone) DropClient();
}

}  // namespace

void AttachRefresh(unsigned beeps) {
  if (AttachClientPresent()) DrawClient(beeps);
}

void AttachTick() {
  if (!AttachClientPresent()) return;
  const int64_t now = MonotonicMs();
  if (client.pendingSince == 0) {
    client.pendingSince = now;
    return;
  }
  if (now - client.pendingSince >= kTickMs) AttachRefresh(0);
}

void AttachSuspend() {
  if (!keysFromClient || !AttachClientPresent()) return;
  // What the door drew stays; the program writes on from the row of the PC cursor.
  const bool whole = FlushOut();
  if (client.fd < 0) return;
  char moveTo[48];
  const int row = std::min(CursorRow(), client.rows);
  // A frame cut short ends in a CAN, which ends any escape sequence it left open.
  const int len = std::snprintf(moveTo, sizeof moveTo, "%s%s\x1b[%d;1H", whole ? "" : "\x18", kNormalModes, row);
  if (len > 0) {
    ssize_t ignored = send(client.fd, moveTo, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
  client.term.Detach();  // its buffer is heap memory: untouched until the heap is back
  terminalState = RenderState{};
  client.lent = true;
}

void AttachResume() {
  client.lent = false;
  terminalState = RenderState{};  // the door's screen is drawn whole again
  client.problemShown = false;
}

int AttachShellBegin() {
  if (client.fd < 0 || !client.lent) return -1;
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
  client.ptyMaster = master;
  client.relayLen = 0;
  client.escDeadline = 0;
  decoder.Clear();
  SetSize(client.cols, client.rows);
  return slave;
}

int AttachShellRelay(int pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return status;
    if (client.ptyMaster < 0) {  // the terminal went: its program was hung up
      do r = waitpid(pid, &status, 0);
      while (r < 0 && errno == EINTR);
      return status;
    }
    pollfd fds[2];
    nfds_t n = 0;
    // The program's output waits while the attached terminal does not take it.
    fds[n++] = {client.ptyMaster, static_cast<short>(client.relayLen == 0 ? POLLIN : 0), 0};
    if (client.fd >= 0) fds[n++] = {client.fd, static_cast<short>(POLLIN | (client.relayLen > 0 ? POLLOUT : 0)), 0};
    // The program's end is seen by its pty closing; the timeout catches one whose
    // descendants keep the pty open.
    if (poll(fds, n, 250) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      ssize_t got = read(client.ptyMaster, relay, sizeof relay);
      if (got > 0) client.relayLen = static_cast<size_t>(got);
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      do r = waitpid(pid, &status, 0);
      while (r < 0 && errno == EINTR);
      return status;
    }
    if (client.fd >= 0 && client.relayLen > 0) {
      ssize_t sent = send(client.fd, relay, client.relayLen, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        std::memmove(relay, relay + sent, client.relayLen - static_cast<size_t>(sent));
        client.relayLen -= static_cast<size_t>(sent);
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        DropClient();
      }
    }
    if (n > 1 && client.fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadClient();
    if (client.fd < 0) {
      // Closing the master hangs the program's terminal up: the shell ends.
      close(client.ptyMaster);
      client.ptyMaster = -1;
    }
  }
}

void AttachShellEnd() {
  if (client.ptyMaster >= 0) close(client.ptyMaster);
  client.ptyMaster = -1;
  client.relayLen = 0;
}

}  // namespace plat
