// A line on descriptors the BBS left open (socket, tty, pty, pipe). Carrier on anything
// without modem lines is "the other side has not closed"; it is never judged from a
// successful write, since the first write after a peer's close still succeeds.
#include "platform/line/line_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/same_file.h"

namespace plat {
namespace {

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool ValidFd(int fd) { return fd >= 0 && fcntl(fd, F_GETFL) != -1; }

// Raw bytes both ways: no echo, no line editing, no signal keys, no CR/LF translation,
// 8 data bits. The line speed stays as it was set.
void MakeRaw(termios& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

int SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

// The other side is gone: hang-up, error, or (sockets) the peer's orderly close.
bool PeerGone(int fd, short extra) {
  pollfd p{fd, static_cast<short>(POLLIN | extra), 0};
  if (poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL | extra)) != 0;
}

bool Gone(int err) { return err != EAGAIN && err != EWOULDBLOCK && err != EINTR; }

}  // namespace

FdLine::FdLine(int inFd, int outFd, bool owned) : in_(inFd), out_(outFd), owned_(owned) {
  if (IsSocket(in_)) {
    kind_ = Kind::Socket;
  } else if (isatty(in_)) {
    int bits = 0;
    // A pty has no modem lines: TIOCMGET fails with ENOTTY there.
    kind_ = ioctl(in_, TIOCMGET, &bits) == 0 ? Kind::ModemTty : Kind::Pty;
  }
  outIsSocket_ = IsSocket(out_);
  if (kind_ == Kind::ModemTty || kind_ == Kind::Pty) {
    if (tcgetattr(in_, &savedTermios_) == 0) {
      termiosSaved_ = true;
      termios raw = savedTermios_;
      MakeRaw(raw);
      tcsetattr(in_, TCSANOW, &raw);
    }
  }
  // Sockets take MSG_DONTWAIT per call; other descriptors need the flag itself.
  if (kind_ != Kind::Socket) savedInFlags_ = SetNonBlocking(in_);
  if (out_ != in_ && !outIsSocket_) savedOutFlags_ = SetNonBlocking(out_);
}

FdLine::~FdLine() {
  if (termiosSaved_) tcsetattr(in_, TCSANOW, &savedTermios_);
  if (owned_) {
    close(in_);
    if (out_ != in_) close(out_);
    return;
  }
  if (savedInFlags_ != -1) fcntl(in_, F_SETFL, savedInFlags_);
  if (savedOutFlags_ != -1) fcntl(out_, F_SETFL, savedOutFlags_);
}

void FdLine::WatchCarrier() {
  termios t{};
  if (tcgetattr(in_, &t) != 0) return;
  t.c_cflag &= ~(CLOCAL | HUPCL);
  tcsetattr(in_, TCSANOW, &t);
  savedTermios_.c_cflag &= ~HUPCL;
}

int FdLine::InputFd() const { return in_; }

short FdLine::ExtraPollEvents() const { return kind_ == Kind::Socket ? POLLRDHUP : 0; }

bool FdLine::CarrierInPoll() const { return kind_ != Kind::ModemTty; }

long FdLine::Read(uint8_t* buf, size_t n) {
  ssize_t r = kind_ == Kind::Socket ? recv(in_, buf, n, MSG_DONTWAIT) : read(in_, buf, n);
  if (r > 0) return r;
  if (r == 0) return n == 0 ? 0 : -1;  // end of file: the other side closed
  return Gone(errno) ? -1 : 0;
}

long FdLine::Write(const uint8_t* buf, size_t n) {
  if (n == 0) return 0;
  ssize_t r = outIsSocket_ ? send(out_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL) : write(out_, buf, n);
  if (r >= 0) return r;
  return Gone(errno) ? -1 : 0;
}

bool FdLine::Carrier() {
  if (PeerGone(in_, ExtraPollEvents())) return false;
  if (kind_ != Kind::ModemTty) return true;
  int bits = 0;
  return ioctl(in_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CAR) != 0;
}

bool FdLine::OutputDrained() {
  int queued = 0;
  switch (kind_) {
    case Kind::Socket:
    case Kind::ModemTty:
      // SIOCOUTQ and TIOCOUTQ are the same request. On an AF_UNIX socket the value counts
      // buffer memory, not bytes, but it is 0 exactly when the peer has read everything.
      return ioctl(out_, TIOCOUTQ, &queued) != 0 || queued == 0;
    case Kind::Stream:
      // A pipe answers FIONREAD on either end: the bytes the reader has not taken yet.
      if (ioctl(out_, FIONREAD, &queued) == 0) return queued == 0;
      [[fallthrough]];
    case Kind::Pty: {
      // A pty's TIOCOUTQ is always 0; room to write is the best answer there is.
      pollfd p{out_, POLLOUT, 0};
      return poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) || (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }
  }
  return true;
}

void FdLine::FlushKernelInput() {
  if (kind_ == Kind::ModemTty || kind_ == Kind::Pty) tcflush(in_, TCIFLUSH);
}

void FdLine::HangUp() {
  if (kind_ == Kind::ModemTty) {
    int dtr = TIOCM_DTR;
    ioctl(in_, TIOCMBIC, &dtr);
  } else if (kind_ == Kind::Socket) {
    shutdown(in_, SHUT_RDWR);
    if (out_ != in_ && outIsSocket_) shutdown(out_, SHUT_RDWR);
  }
  // A pty or pipe has nothing like DTR: the driver only marks the line as hung up, and
  // the call ends when the door exits and its side closes.
}

void FdLine::RaiseDtr() {
  if (kind_ != Kind::ModemTty) return;
  int dtr = TIOCM_DTR;
  ioctl(in_, TIOCMBIS, &dtr);
}

void FdLine::SetHardwareFlow(bool on) {
  if (kind_ != Kind::ModemTty) return;
  termios t{};
  if (tcgetattr(in_, &t) != 0) return;
  if (on)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~CRTSCTS;
  tcsetattr(in_, TCSANOW, &t);
}

std::unique_ptr<LineBackend> OpenDescriptorLine(int fd) {
  if (!ValidFd(fd)) return nullptr;
  int out = fd;
  // fd 0 is the door's standard input and output; a launcher may give two pipes.
  if (fd == 0 && ValidFd(1) && !SameFile(0, 1)) out = 1;
  return std::make_unique<FdLine>(fd, out, false);
}

}  // namespace plat
