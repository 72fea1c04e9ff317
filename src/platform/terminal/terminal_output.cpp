// Non-blocking output to the sysop's terminal.
#include "platform/terminal/terminal_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/same_file.h"

namespace plat {
namespace {

// A new open description of the terminal behind fd, non-blocking; -1 when there is none.
int OpenOwnDescription(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  const int own = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  if (!SameFile(own, fd)) {
    close(own);
    return -1;
  }
  return own;
}

}  // namespace

void TerminalOutput::Attach(int fd) {
  Detach();
  gone_ = false;
  ownFd_ = OpenOwnDescription(fd);
  if (ownFd_ >= 0) {
    fd_ = ownFd_;
    return;
  }
  // No name to open it by: the shared description goes non-blocking until Detach.
  fd_ = fd;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) restoreFlags_ = flags;
}

void TerminalOutput::Detach() {
  if (ownFd_ >= 0) close(ownFd_);
  if (restoreFlags_ != -1) fcntl(fd_, F_SETFL, restoreFlags_);
  ownFd_ = restoreFlags_ = fd_ = -1;
  held_.clear();
  sent_ = 0;
}

size_t TerminalOutput::WriteNow(const char* bytes, size_t n) {
  size_t done = 0;
  while (done < n && !gone_) {
    const ssize_t w = write(fd_, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      gone_ = true;
    }
  }
  return done;
}

bool TerminalOutput::Flush() {
  sent_ += WriteNow(held_.data() + sent_, held_.size() - sent_);
  if (gone_ || !Pending()) {
    held_.clear();
    sent_ = 0;
  }
  return !Pending();
}

// The frame goes out from where it is; only what the terminal does not take now is kept.
TerminalOutput::Result TerminalOutput::Send(std::string_view frame) {
  if (fd_ < 0 || gone_) return Result::Gone;
  if (!Flush()) return gone_ ? Result::Gone : Result::Dropped;
  const size_t done = WriteNow(frame.data(), frame.size());
  if (gone_) return Result::Gone;
  held_.assign(frame.substr(done));
  return Result::Taken;
}

}  // namespace plat
