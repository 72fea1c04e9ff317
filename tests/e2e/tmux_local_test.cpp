// The door in a real terminal: a local session under tmux, left with Escape.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sample_system.h"

using namespace testing_support;

namespace {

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

class Tmux {
 public:
  Tmux() : socket_("vurirud-test-" + std::to_string(getpid())) {}
  ~Tmux() { Shell(Cmd("kill-server") + " 2>/dev/null"); }
  std::string Cmd(const std::string& args) const { return "tmux -L " + socket_ + " " + args; }
  std::string Capture() const { return Shell(Cmd("capture-pane -p -t door")); }
  bool WaitFor(const std::string& text, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 100) {
      if (Capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string socket_;
};

TEST(TmuxLocal, EscapeLeavesWithVersionLineAndNormalTerminal) {
  if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 40 --screens " SOURCE_DIR "/screens"));
  Tmux tmux;
  std::string script = "cd '" + dir.path() + "' && EZY='" + dir.path() + "' " VURIRUD_BINARY
                       " /L; echo EXIT=$?; stty -a | tr ' ' '\\n' | grep -E '^-?(icanon|echo)$'; sleep 60";
  Shell(tmux.Cmd("new-session -d -s door -x 80 -y 25 \"" + script + "\""));
  ASSERT_TRUE(tmux.WaitFor("Torvik UserList", 20000)) << tmux.Capture();
  Shell(tmux.Cmd("send-keys -t door Escape"));
  ASSERT_TRUE(tmux.WaitFor("EXIT=", 20000)) << tmux.Capture();
  std::string pane = tmux.Capture();
  EXPECT_NE(pane.find("EXIT=0"), std::string::npos) << pane;
  EXPECT_NE(pane.find("ZADIDIVORAZI version 0.20"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("Torvik UserList"), std::string::npos) << "the screen was not cleared:\n" << pane;
  EXPECT_NE(pane.find("\nicanon"), std::string::npos) << pane;
  EXPECT_NE(pane.find("\necho"), std::string::npos) << pane;
}

}  // namespace
