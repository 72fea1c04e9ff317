// The attach client: a raw terminal relayed to the door over the node's socket, as a thin
// client of a terminal session does. The door draws; this side only passes bytes on, its
// window size, and the detach key.
#include "platform/attach/attach_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/attach/attach_socket.h"
#include "platform/terminal/cp437.h"
#include "platform/wait.h"

namespace plat {
namespace {

constexpr uint8_t kDetachPrefix = 0x1D;  // Ctrl-]
constexpr int kReplyMs = 5000;
constexpr int kStatusMs = 1000;
constexpr char kNormalModes[] = "\x1b[0m\x1b[?7h\x1b[?25h";

termios savedTerminal;
volatile sig_atomic_t terminalRaw = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t quit = 0;

void OnResize(int) { resized = 1; }
void OnQuit(int) { quit = 1; }

void RestoreTerminal() {
  if (!terminalRaw) return;
  terminalRaw = 0;
  tcsetattr(0, TCSANOW, &savedTerminal);
}

// A crash of the client still gives the terminal back.
void OnFatal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

bool WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SendFrame(int fd, char type, const void* payload, size_t length) {
  const uint8_t header[kFrameHeader] = {static_cast<uint8_t>(type), static_cast<uint8_t>(length & 0xFF),
                                        static_cast<uint8_t>(length >> 8)};
  return WriteAll(fd, header, sizeof header) && WriteAll(fd, payload, length);
}

bool SendSize(int fd) {
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  const uint8_t size[4] = {static_cast<uint8_t>(ws.ws_col & 0xFF), static_cast<uint8_t>(ws.ws_col >> 8),
                           static_cast<uint8_t>(ws.ws_row & 0xFF), static_cast<uint8_t>(ws.ws_row >> 8)};
  return SendFrame(fd, kSizeFrame, size, sizeof size);
}

// The door's one-line answer, read a byte at a time so that nothing after it is taken.
bool ReadReply(int fd, std::string& line, int timeoutMs) {
  const int64_t deadline = MonotonicMs() + timeoutMs;
  line.clear();
  while (line.size() < 512) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>(std::max<int64_t>(deadline - MonotonicMs(), 0));
    if (poll(&p, 1, left) <= 0) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

// Connects to the node's socket; -1 with the reason in why. In a system directory that
// others can write, another user may have bound the socket's name before the door started:
// nothing is sent to or shown from a listener that is not this user's, root's or the
// directory owner's (untrusted set, the connection closed).
int Connect(const std::string& hostDir, int node, std::string& why, bool& untrusted) {
  untrusted = false;
  SocketPlace place;
  if (!OpenSocketPlace(hostDir, AttachSocketName(node), place)) {
    why = hostDir + ": " + std::strerror(errno);
    return -1;
  }
  int fd = ConnectSocketPlace(place);
  if (fd < 0) {
    why = errno == ENOENT || errno == ECONNREFUSED
              ? "no door is running on node " + std::to_string(node) + " (" + place.path + ")"
              : place.path + ": " + std::strerror(errno);
  } else {
    struct stat dir {};
    uid_t uid = 0;
    const bool told = PeerUid(fd, uid);
    if (!told || fstat(place.dirFd, &dir) != 0 || (uid != geteuid() && uid != 0 && uid != dir.st_uid)) {
      why = "refused node " + std::to_string(node) + ": its socket (" + place.path + ") is held by " +
            (told ? UserText(uid) : std::string("a process that does not say who it is")) +
            ", not by this user, root or the system directory's owner";
      untrusted = true;
      close(fd);
      fd = -1;
    }
  }
  CloseSocketPlace(place);
  return fd;
}

void SetSignal(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);  // no SA_RESTART: a wait returns and looks at the flags
}

// The caller's name as the PC shows it (code page 437), for a UTF-8 terminal.
std::string Glyphs(const std::string& cp437) {
  std::string out;
  for (char c : cp437) {
    const Utf8Glyph& g = Cp437Glyph(static_cast<uint8_t>(c));
    out.append(g.bytes, g.length);
  }
  return out;
}

enum class End { Detached, DoorGone, TakenOver, TerminalGone, Signalled };

constexpr size_t kMarkLength = sizeof kTakenOverMark - 1;

// How many of the last bytes of text (length bytes) begin the takeover mark: they are held
// back until the next read (or the end) shows whether the mark is what they begin.
size_t MarkStartAtEnd(const char* text, size_t length) {
  for (size_t k = std::min(length, kMarkLength); k > 0; --k)
    if (std::memcmp(text + length - k, kTakenOverMark, k) == 0) return k;
  return 0;
}

// Relays until the sysop detaches, the door or the terminal goes, or a signal ends it.
End Relay(int sock) {
  sigset_t blocked, open;
  sigemptyset(&blocked);
  for (int sig : {SIGWINCH, SIGTERM, SIGHUP}) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &open);
  for (int sig : {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigdelset(&open, sig);
  bool prefix = false;
  End end = End::Detached;
  // The door's bytes: what is held back of the last read, then the next read.
  char buf[kMarkLength + 16384];
  size_t held = 0;
  for (;;) {
    if (quit) {
      end = End::Signalled;
      break;
    }
    if (resized) {
      resized = 0;
      if (!SendSize(sock)) {
        end = End::DoorGone;
        break;
      }
    }
    pollfd fds[2] = {{sock, POLLIN, 0}, {0, POLLIN, 0}};
    if (ppoll(fds, 2, nullptr, &open) < 0) continue;
    if (fds[0].revents) {
      ssize_t n = read(sock, buf + held, sizeof buf - held);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (held == kMarkLength && std::memcmp(buf, kTakenOverMark, held) == 0) {
          end = End::TakenOver;
        } else {
          end = WriteAll(1, buf, held) ? End::DoorGone : End::TerminalGone;
        }
        break;
      }
      const size_t length = held + static_cast<size_t>(n);
      held = MarkStartAtEnd(buf, length);
      if (!WriteAll(1, buf, length - held)) {
        end = End::TerminalGone;
        break;
      }
      std::memmove(buf, buf + length - held, held);
    }
    if (fds[1].revents) {
      uint8_t in[4096];
      ssize_t n = read(0, in, sizeof in);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        end = End::TerminalGone;
        break;
      }
      // Ctrl-] then d detaches; Ctrl-] then anything else passes both on.
      uint8_t keys[sizeof in + 1];
      size_t count = 0;
      bool detach = false;
      for (ssize_t i = 0; i < n; ++i) {
        if (prefix) {
          prefix = false;
          if (in[i] == 'd' || in[i] == 'D') {
            detach = true;
            break;
          }
          keys[count++] = kDetachPrefix;
        }
        if (in[i] == kDetachPrefix) prefix = true;
        else keys[count++] = in[i];
      }
      if (count > 0 && !SendFrame(sock, kKeysFrame, keys, count)) {
        end = End::DoorGone;
        break;
      }
      if (detach) break;
    }
  }
  sigprocmask(SIG_SETMASK, &open, nullptr);
  return end;
}

}  // namespace

int AttachTerminal(const std::string& hostDir, int node, bool force) {
  if (!isatty(0) || !isatty(1)) {
    std::fputs("vurirud: --attach needs a terminal on standard input and output\n", stderr);
    return 1;
  }
  std::string why;
  bool untrusted = false;
  const int sock = Connect(hostDir, node, why, untrusted);
  if (sock < 0) {
    std::fprintf(stderr, "vurirud: %s\n", why.c_str());
    return 1;
  }
  const char hello = force ? kAttachForceHello : kAttachHello;
  std::string reply;
  // A refusal may come (and the door close its end) before the request is written.
  WriteAll(sock, &hello, 1);
  if (!ReadReply(sock, reply, kReplyMs) || reply.empty()) {
    std::fprintf(stderr, "vurirud: node %d did not answer\n", node);
    close(sock);
    return 1;
  }
  if (reply[0] != kAttachedReply) {
    std::fprintf(stderr, "vurirud: %s\n", reply.substr(1).c_str());
    close(sock);
    return 1;
  }
  std::fprintf(stderr, "Attached to node %d: detach with Ctrl-] then d\r\n", node);

  tcgetattr(0, &savedTerminal);
  termios raw = savedTerminal;
  cfmakeraw(&raw);
  terminalRaw = 1;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) SetSignal(sig, OnFatal);
  tcsetattr(0, TCSANOW, &raw);
  SetSignal(SIGWINCH, OnResize);
  SetSignal(SIGTERM, OnQuit);
  SetSignal(SIGHUP, OnQuit);
  SetSignal(SIGPIPE, SIG_IGN);

  End end = SendSize(sock) ? Relay(sock) : End::DoorGone;
  close(sock);
  if (end != End::TerminalGone) {
    // Below the door's screen, in the terminal's normal modes.
    const std::string giveBack = std::string(kNormalModes) + "\x1b[25;1H\r\n";
    WriteAll(1, giveBack.data(), giveBack.size());
  }
  RestoreTerminal();
  if (end == End::Detached) std::fprintf(stderr, "Detached from node %d\n", node);
  if (end == End::DoorGone) std::fprintf(stderr, "The door on node %d closed the connection\n", node);
  if (end == End::TakenOver) std::fprintf(stderr, "Another terminal took node %d over\n", node);
  return 0;
}

int ListNodes(const std::string& hostDir) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) {
    std::fprintf(stderr, "vurirud: %s: %s\n", hostDir.c_str(), std::strerror(errno));
    return 1;
  }
  std::map<int, std::string> rows;
  bool refused = false;
  while (const dirent* entry = readdir(dir)) {
    int node = 0;
    char tail[8] = {};
    if (std::sscanf(entry->d_name, "vurirud.%d.%7s", &node, tail) != 2 || std::strcmp(tail, "sock") != 0 ||
        AttachSocketName(node) != entry->d_name)
      continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
    std::string why;
    bool untrusted = false;
    const int sock = Connect(hostDir, node, why, untrusted);
    if (untrusted) {
      std::fprintf(stderr, "vurirud: %s\n", why.c_str());
      refused = true;
    }
    if (sock < 0) continue;  // a door that is gone left it, or a listener not to be trusted
    std::string reply;
    char line[256];
    WriteAll(sock, &kStatusHello, 1);
    if (!ReadReply(sock, reply, kStatusMs) || reply.empty()) {
      std::snprintf(line, sizeof line, "%4d  (busy: no answer)", node);
    } else if (reply[0] != kStatusReply) {
      std::snprintf(line, sizeof line, "%4d  (%s)", node, reply.substr(1).c_str());
    } else {
      const std::string fields = reply.substr(1);
      const size_t a = fields.find('\t');
      const size_t b = a == std::string::npos ? a : fields.find('\t', a + 1);
      std::string name = fields.substr(0, a);
      if (name.size() < 35) name.resize(35, ' ');  // one glyph per byte: padded before it is UTF-8
      name = Glyphs(name);
      const std::string minutes = a == std::string::npos ? "" : fields.substr(a + 1, b - a - 1);
      const bool attached = b != std::string::npos && fields.substr(b + 1) == "1";
      std::snprintf(line, sizeof line, "%4d  %s  %5s min  %s", node, name.c_str(), minutes.c_str(),
                    attached ? "yes" : "no");
    }
    close(sock);
    rows[node] = line;
  }
  closedir(dir);
  if (rows.empty()) {
    std::printf("No door is running in %s\n", hostDir.c_str());
    return refused ? 1 : 0;
  }
  std::printf("node  %-35s  time left  attached\n", "caller");
  for (const auto& [node, text] : rows) std::printf("%s\n", text.c_str());
  return refused ? 1 : 0;
}

}  // namespace plat
