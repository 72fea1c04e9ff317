// Non-blocking output to the sysop's terminal.
#include "platform/terminal_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/same_file.h"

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

bool TerminalOutput::Flush() {
  while (Pending() && !gone_) {
    const ssize_t n = write(fd_, held_.data() + sent_, held_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else {
      gone_ = true;
    }
  }
  if (gone_ || !Pending()) {
    held_.clear();
    sent_ = 0;
  }
  return !Pending();
}

TerminalOutput::Result TerminalOutput::Send(std::string_view frame) {
  if (fd_ < 0 || gone_) return Result::Gone;
  if (!Flush()) return gone_ ? Result::Gone : Result::Dropped;
  if (frame.empty()) return Result::Taken;
  held_.assign(frame);
  Flush();
  return gone_ ? Result::Gone : Result::Taken;
}

}  // namespace plat
