// Output to a sysop's terminal that must never hold the door: non-blocking writes, and at
// most one frame held back. A frame offered while the last one is still going out is
// dropped; the owner then draws its next frame whole (tmux does the same for a slow client).
#pragma once
#include <string>
#include <string_view>

namespace plat {

class TerminalOutput {
 public:
  // Writes to the terminal on fd through a non-blocking description of its own (so the
  // blocking mode of the description the door shares with its parent stays as it is).
  void Attach(int fd);
  // Puts back what Attach changed; what is still held back is dropped.
  void Detach();
  // The descriptor written to (for a last, async-signal-safe write), or -1.
  int fd() const { return fd_; }

  enum class Result { Taken, Dropped, Gone };
  // Taken: the frame went out or is held back whole. Dropped: the last frame is still
  // going out, so this one is not sent. Gone: the terminal went away (EIO, a hang-up).
  Result Send(std::string_view frame);
  // Writes what is held back, as far as the terminal takes it; true when nothing is left.
  bool Flush();
  bool Pending() const { return sent_ < held_.size(); }
  bool gone() const { return gone_; }

 private:
  // Writes as much of bytes as the terminal takes now; the count. A terminal that went
  // away is noted in gone_.
  size_t WriteNow(const char* bytes, size_t n);

  int fd_ = -1;
  int ownFd_ = -1;          // the description opened for us, closed on Detach
  int restoreFlags_ = -1;   // when fd_ is the shared one: its flags to put back
  bool gone_ = false;
  std::string held_;
  size_t sent_ = 0;
};

}  // namespace plat
