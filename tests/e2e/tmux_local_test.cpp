// The door in a real terminal: a local session under tmux, left with Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sample_system.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

// The pane's shell runs the door, then prints its exit status and the terminal modes, so a single
// capture shows both how the door ended and what state it left the terminal in.
TEST(TmuxLocal, EscapeLeavesWithVersionLineAndNormalTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 40 --screens " SOURCE_DIR "/screens"));
  // The stty output is split to one word per line, and grep keeps just the icanon and echo
  // settings, with a leading "-" when they are off. The final sleep keeps the shell, and so the
  // pane, alive while the test captures it.
  std::string script = "cd '" + dir.path() + "' && EZY='" + dir.path() + "' " VURIRUD_BINARY
                       " /L; echo EXIT=$?; stty -a | tr ' ' '\\n' | grep -E '^-?(icanon|echo)$'; sleep 60";
  TmuxPane pane(80, 25, script);
  ASSERT_TRUE(pane.Shows("Torvik UserList", 20000)) << pane.Capture();
  pane.SendKeys("Escape");
  ASSERT_TRUE(pane.Shows("EXIT=", 20000)) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ZADIDIVORAZI version 0.20"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Torvik UserList"), std::string::npos) << "the screen was not cleared:\n" << screen;
  // The newline in the pattern matters: a terminal left raw would print "-icanon", which contains
  // "icanon" but not directly after a line break.
  EXPECT_NE(screen.find("\nicanon"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\necho"), std::string::npos) << screen;
}

// `make demo` in an 80 x 24 terminal (xterm's default size): the list, and the status
// bar on the terminal's last two rows.
TEST(TmuxLocal, DemoInAnEightyByTwentyFourTerminalShowsTheListAndTheBar) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 100 --screens " SOURCE_DIR "/screens"));
  TmuxPane pane(80, 24, "cd '" + dir.path() + "' && EZY='" + dir.path() + "' " VURIRUD_BINARY " /L; sleep 60");
  ASSERT_TRUE(pane.Shows("Torvik UserList", 20000)) << pane.Capture();
  ASSERT_TRUE(pane.Shows("N0DE [", 20000)) << pane.Capture();
  const std::string screen = pane.Capture();
  EXPECT_EQ(screen.find("too small"), std::string::npos) << screen;
  std::vector<std::string> lines;
  for (size_t at = 0; at < screen.size();) {
    // A last line without a newline makes find return npos, which min clamps to the text's size.
    // For "a\nb" the pieces are [0,1) and [2,3), then at becomes 4 and the loop ends; a trailing
    // newline adds no empty line.
    const size_t end = std::min(screen.find('\n', at), screen.size());
    lines.push_back(screen.substr(at, end - at));
    at = end + 1;
  }
  // Must be fatal, since the next check indexes rows 22 and 23, the last two counted from 0.
  ASSERT_EQ(lines.size(), 24u) << screen;
  EXPECT_TRUE(lines[22].find("N0DE [") != std::string::npos || lines[23].find("N0DE [") != std::string::npos)
      << "the bar on the last two rows:\n" << screen;
  pane.SendKeys("Escape");
  EXPECT_TRUE(pane.Shows("ZADIDIVORAZI version 0.20", 20000)) << pane.Capture();
}

}  // namespace
