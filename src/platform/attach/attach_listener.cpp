// The attach socket's listener, door side: the socket file made and removed, connections
// taken in (announced by SIGIO), held until they say what they want, and the part every
// wait plays. Every descriptor here is non-blocking and close-on-exec.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/attach/attach.h"
#include "platform/attach/attach_remove.h"
#include "platform/attach/attach_shell.h"
#include "platform/attach/attach_requests.h"
#include "platform/attach/attach_socket.h"
#include "platform/attach/attach_terminal.h"
#include "platform/wait.h"
#include "platform/terminal/console.h"
#include "platform/terminal/key_queue_room.h"

namespace plat {

AttachActivity attachActivity;

namespace {

using attached::NodeText;
using attached::Refuse;

constexpr int kBacklog = 4;
constexpr size_t kMaxWaiting = kAttachPollFds - 2;  // connections that have not said what they want
constexpr int64_t kHelloMs = 2000;

struct Waiting {
  int fd = -1;
  int64_t deadline = 0;
};

int listenFd = -1;
// The listener announces a connection by SIGIO, which ends the wait in progress, so it need
// not be among the descriptors every wait polls (false: it is polled, as when the signal
// could not be set up).
bool listenerSignals = false;

void OnConnection(int) {
  attachActivity.announced = 1;
  WakeWait();
}
SocketPlace place;
Waiting waiting[kMaxWaiting];

// For the signal's way out: what to remove, and only by the door that made it.
char emergencyName[64];
volatile sig_atomic_t emergencyDirFd = -1;
dev_t socketDev = 0;
ino_t socketIno = 0;
pid_t owner = 0;

// The same user as the door, or root.
bool PeerAllowed(int fd) {
  uid_t uid = 0;
  return PeerUid(fd, uid) && (uid == 0 || uid == geteuid());
}

// What holds the socket's name when it is another user's: in a directory others can write,
// someone may have bound it before the door started.
std::string HeldBy(uid_t uid) { return place.path + " is held by " + UserText(uid) + ", not by this door's user"; }

bool OurSocket(int dirFd, const char* name) {
  struct stat st {};
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
         st.st_dev == socketDev && st.st_ino == socketIno;
}

void ReadHello(size_t slot) {
  char request = 0;
  ssize_t n = recv(waiting[slot].fd, &request, 1, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  const int fd = waiting[slot].fd;
  waiting[slot].fd = -1;
  attached::NoteActivity();
  if (n <= 0) {
    close(fd);
    return;
  }
  attached::Answer(fd, request);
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
    attached::NoteActivity();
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
  attached::NoteActivity();
  attached::LookAtEscDeadline(now);
}

// Connections the listener has signalled are taken in.
void TakeSignalledConnections() {
  if (!listenerSignals || !attachActivity.announced || listenFd < 0) return;
  attachActivity.announced = 0;
  AcceptAll();
}

// What each slot of the last AttachPollFds stands for.
enum SlotKind : int { kListenerSlot = -1, kClientSlot = -2 };
int slotKinds[kAttachPollFds];
// When a wait last polled the listener and the connections and handled what it found:
// looks at the keys within the same millisecond need not ask the kernel again.
int64_t polledAtMs = -1;

}  // namespace

void attached::NoteActivity() {
  bool open = attached::terminal.fd >= 0 || (listenFd >= 0 && !listenerSignals);
  for (const Waiting& w : waiting) open = open || w.fd >= 0;
  attachActivity.open = open;
}

std::string AttachListen(const std::string& hostDir, int nodeNumber) {
  if (listenFd >= 0) return "";
  attached::node = nodeNumber;
  const std::string name = AttachSocketName(nodeNumber);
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
      uid_t uid = geteuid();
      const bool told = PeerUid(probe, uid);
      close(probe);
      if (told && uid != geteuid()) return giveUp(HeldBy(uid));
      return giveUp("A door is running on " + NodeText() + " (" + place.path + ")");
    }
    const int err = errno;
    // A door that is gone left it: it is replaced, unless it is another user's that this
    // door cannot remove (or reach).
    const bool removed = err == ECONNREFUSED && unlinkat(place.dirFd, name.c_str(), 0) == 0;
    if (!removed && st.st_uid != geteuid()) return giveUp(HeldBy(st.st_uid));
    if (err != ECONNREFUSED) return giveUp(place.path + ": " + std::strerror(err));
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
  attachActivity.announced = 1;  // one that came before the signal was set up
  attached::NoteActivity();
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
  if (attached::terminal.ptyMaster >= 0) AttachShellEnd();
  attached::Drop();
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
  attached::NoteActivity();
  CloseSocketPlace(place);
}

void AttachEmergencyRemove() {
  const int dirFd = emergencyDirFd;
  if (dirFd < 0 || getpid() != owner) return;
  emergencyDirFd = -1;
  if (OurSocket(dirFd, emergencyName)) unlinkat(dirFd, emergencyName, 0);
}

size_t AttachPollFds(pollfd* fds) {
  const attached::Terminal& t = attached::terminal;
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
  if (t.fd >= 0) {
    short events = 0;
    if (KbdRoom() > 0 || t.ptyMaster >= 0) events |= POLLIN;
    if (t.term.Pending()) events |= POLLOUT;
    if (events != 0) {
      slotKinds[n] = kClientSlot;
      fds[n++] = {t.fd, events, 0};
    }
  }
  return n;
}

void AttachHandlePoll(const pollfd* fds, size_t count) {
  // The terminal's events first: a status asked for in the moment the terminal went
  // answers that none is attached.
  for (size_t i = 0; i < count; ++i) {
    if (slotKinds[i] != kClientSlot || fds[i].revents == 0) continue;
    if (fds[i].revents & POLLOUT) attached::FlushOut();
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) attached::Read();
    if (attached::terminal.fd >= 0 && (fds[i].revents & (POLLERR | POLLNVAL))) attached::Drop();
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
  int64_t at = attached::terminal.escDeadline;
  for (const Waiting& w : waiting)
    if (w.fd >= 0 && (at == 0 || w.deadline < at)) at = w.deadline;
  return at;
}

}  // namespace plat
