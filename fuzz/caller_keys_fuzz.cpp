// The caller's key reader over a scripted line: the input arrives on a socketpair behind
// COM1 (plain or telnet) and is read as the list reads it, until none is left.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "fuzz_support.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "startup/session.h"

namespace {

void DrainCaller(int fd) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || read(fd, buf, sizeof buf) <= 0) return;
  }
}

// The door's clocks: virtual, moved only by its sleeps and idle waits, so no wait for a
// sequence's rest or a drained line costs real time.
class VirtualClock : public plat::TestTime {
 public:
  int64_t MonotonicMs() override { return ms_; }
  int64_t WallClockMs() override { return 1714998615000 + ms_; }
  void Sleep(int ms) override { ms_ += ms > 0 ? ms : 1; }

 private:
  int64_t ms_ = 0;
};

VirtualClock virtualClock;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  fuzz::DescriptorGuard guard;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
  const bool telnet = data[0] & 1;
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0]) + (telnet ? ",telnet" : "")).c_str(), 1);
  SessionRecord = {};
  SessionRecord.Set(ExitInfo::ComPort, uint8_t{1});
  SessionRecord.Set(ExitInfo::BaudRate, uint16_t{38400});
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{100});
  Config = {};
  Config.Set(ConfigField::InactivityMinutes, uint8_t{5});
  LocalMode = false;
  ScreenRows = 25;
  SetIdleCountdown(300);
  plat::KbdClear();
  plat::ResetScreen();
  plat::Window(1, 1, plat::kScreenCols, 23);
  plat::UseTestTime(&virtualClock);
  try {
    OpenPort();
    if (LocalSession) abort();
    DrainCaller(fds[1]);
    // A trailing CR: every wait for the rest of a sequence finds a byte at once.
    std::string script(reinterpret_cast<const char*>(data + 1), size - 1);
    script += '\r';
    if (write(fds[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) abort();
    // Each read takes at least one byte; the bound only stops a reader that takes none.
    for (size_t reads = 0; reads <= 2 * script.size() + 16; ++reads) {
      if (!WatchStep()) break;
      ReadNavKey();
      DrainCaller(fds[1]);
    }
  } catch (const plat::ProgramEnd&) {
  }
  plat::UseTestTime(nullptr);
  FossilDeinit();
  close(fds[1]);
  unsetenv("FOSSIL_COM1");
  return 0;
}
