/*
 * Runs tmux through the shell: each call builds one command line, waits for it to end and returns
 * its standard output. The socket name made in the constructor goes into each later command, so a
 * pane reaches only its own server, which the destructor kills.
 */
#include "tmux_pane.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace testing_support {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

bool TmuxAvailable() { return !Shell("command -v tmux").empty(); }

TmuxPane::TmuxPane(int cols, int rows, const std::string& script) {
  static int count = 0;
  // The process id separates test programs running at once, the counter the panes within one.
  socket_ = "vurirud-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  Tmux("-f /dev/null new-session -d -s pane -x " + std::to_string(cols) + " -y " +
       std::to_string(rows) + " \"" + script + "\"");
}

TmuxPane::~TmuxPane() { Tmux("kill-server 2>/dev/null"); }

std::string TmuxPane::Tmux(const std::string& args) const {
  return Shell("TERM=xterm-256color tmux -L " + socket_ + " " + args);
}

void TmuxPane::SendKeys(const std::string& keys) const { Tmux("send-keys -t pane " + keys); }

std::string TmuxPane::Capture() const { return Tmux("capture-pane -p -J -t pane"); }

bool TmuxPane::Shows(const std::string& text, int timeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The screen is read before the clock, so a timeout of 0 still gets one look.
    if (Capture().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testing_support
