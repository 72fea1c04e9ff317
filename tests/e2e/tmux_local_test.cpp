// The door in a real terminal: a local session under tmux, left with Escape.
#include <gtest/gtest.h>

#include <string>

#include "sample_system.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

TEST(TmuxLocal, EscapeLeavesWithVersionLineAndNormalTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 40 --screens " SOURCE_DIR "/screens"));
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
  EXPECT_NE(screen.find("\nicanon"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\necho"), std::string::npos) << screen;
}

}  // namespace
