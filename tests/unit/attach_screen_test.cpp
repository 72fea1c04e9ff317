// The door's screen drawn on an attached terminal, in process: the door's side of the
// socket listening in a temporary directory, a client connected as `vurirud --attach` is,
// and each frame read back as the bytes of that one drawing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/attach/attach.h"
#include "platform/terminal/console.h"
#include "platform/terminal/screen.h"
#include "real_clock.h"
#include "sample_system.h"

namespace {

using testing_support::RealMs;
using testing_support::TempDir;

// What the door has sent the client so far, without waiting: each drawing is sent whole
// (or held whole) before ConsoleRefresh returns.
std::string Take(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

class AttachScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ResetScreen();
    ASSERT_EQ(plat::AttachListen(dir_.path(), 7), "");
    client_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ / "vurirud.7.sock";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // "A", then an 80 x 25 size frame.
    const char hello[] = {'A', 'W', 4, 0, 80, 0, 25, 0};
    ASSERT_EQ(write(client_, hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
    const int64_t deadline = RealMs() + 5000;
    while (!plat::AttachClientPresent() && RealMs() < deadline) {
      pollfd p{client_, POLLIN, 0};
      poll(&p, 1, 5);
      plat::AttachService();
    }
    ASSERT_TRUE(plat::AttachClientPresent());
    // Its size frame read, then the first drawing (the whole screen).
    const int64_t sized = RealMs() + 5000;
    std::string first;
    while (first.find("\x1b[2J") == std::string::npos && RealMs() < sized) {
      plat::AttachService();
      plat::ConsoleRefresh();
      first += Take(client_);
    }
    ASSERT_EQ(first.substr(0, 2), "A\n");
  }
  void TearDown() override {
    plat::AttachClose();
    if (client_ >= 0) close(client_);
  }

  TempDir dir_;
  int client_ = -1;
};

// Beeps written between two drawings ring with the next one, a few at most: a burst of
// them (a full key queue, text full of BELs) never floods the sysop's speaker.
TEST_F(AttachScreenTest, AFewBeepsAtMostRingPerFrame) {
  struct Row {
    int written;
    long rung;
  };
  const Row rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {200, 3}};
  for (const Row& row : rows) {
    plat::WriteText(std::string(static_cast<size_t>(row.written), '\a'));
    plat::WriteText("x");  // and a change, so that the frame is more than its beeps
    plat::ConsoleRefresh();
    const std::string frame = Take(client_);
    EXPECT_FALSE(frame.empty()) << row.written << " beeps";
    EXPECT_EQ(std::count(frame.begin(), frame.end(), '\a'), row.rung) << row.written << " beeps";
  }
}

}  // namespace
