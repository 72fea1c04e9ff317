// The sysop's keyboard through a real terminal: tmux sends keys to the key probe, which
// logs the BIOS words it reads; afterwards the terminal is back in its normal mode and the
// probe's last screen is still there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sample_system.h"
#include "tmux_pane.h"

using namespace testing_support;

namespace {

// Both tests run the probe in a tmux pane through one shell line and follow it by polling two
// files in a temporary directory: keys, which the probe writes as it runs, and stty, which the
// shell writes once the probe has ended. Keys are sent only after the probe has reported ready,
// and q goes last because it ends the probe. Only then can the terminal mode be read.
const std::string kProbe = BUILD_DIR "/tests/keyprobe";

// A file that does not exist yet reads as an empty string, so the tests can poll for it without a
// separate check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until pred() holds or the deadline passes.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, as the condition may have come true during the final sleep.
  return pred();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A trailing newline adds no empty element: "ready\n3B00\n" gives two lines.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// stty -a shows "icanon" and "echo" (not "-icanon", "-echo") in normal mode.
bool NormalMode(const std::string& stty) {
  std::istringstream in(stty);
  bool icanon = false, echo = false;
  for (std::string word; in >> word;) {
    // Words are compared whole, so neither "-echo" nor "echoe" counts as echo.
    if (word == "icanon") icanon = true;
    if (word == "echo") echo = true;
  }
  return icanon && echo;
}


std::string Script(const TempDir& dir) {
  // The semicolons let stty run whatever the probe's exit status, and the sleep keeps the pane
  // open so its last screen can still be captured.
  return kProbe + " " + dir / "keys" + "; stty -a > " + dir / "stty" + "; echo PROBE-EXIT; sleep 60";
}

TEST(KeyProbe, TmuxKeysArriveAsBiosWords) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  TempDir dir;
  TmuxPane pane(100, 30, Script(dir));
  // The newline is part of the prefix, so a half-written line or "ready small" does not pass.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "keys").rfind("ready\n", 0) == 0; }))
      << ReadFile(dir / "keys") << pane.Capture();
  ASSERT_TRUE(pane.Shows("KEYPROBE READY")) << pane.Capture();

  struct Key {
    const char* name;
    const char* word;
  };
  // High byte scan code, low byte character: q is 10 and 71, while M-r has 00 because it yields no
  // character.
  const Key keys[] = {
      {"F1", "3B00"},      {"F11", "8500"},   {"F12", "8600"},   {"PPage", "49E0"},
      {"C-PPage", "84E0"}, {"C-NPage", "76E0"}, {"M-r", "1300"},  {"M-h", "2300"},
      {"M-F1", "6800"},    {"C-F1", "5E00"},  {"Up", "48E0"},    {"Down", "50E0"},
      {"Left", "4BE0"},    {"Right", "4DE0"}, {"Home", "47E0"},  {"End", "4FE0"},
      {"q", "1071"},
  };
  std::string names;
  for (const Key& k : keys) names += std::string(" ") + k.name;
  pane.SendKeys(names);

  // 17 keys make 18 lines, and the word for keys[i] is at got[i + 1].
  const size_t expected = std::size(keys) + 1;  // after the "ready" line
  ASSERT_TRUE(WaitUntil([&] { return Lines(ReadFile(dir / "keys")).size() >= expected; }))
      << ReadFile(dir / "keys");
  std::vector<std::string> got = Lines(ReadFile(dir / "keys"));
  // The wait also accepts surplus lines; the exact count catches a key that arrived as two words.
  ASSERT_EQ(got.size(), expected) << ReadFile(dir / "keys");
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(got[i + 1], keys[i].word) << keys[i].name;

  // The shell creates the file before stty fills it, so the wait is for content, not existence.
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir / "stty").empty(); })) << pane.Capture();
  EXPECT_TRUE(NormalMode(ReadFile(dir / "stty"))) << ReadFile(dir / "stty");
  ASSERT_TRUE(pane.Shows("PROBE-EXIT")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("KEYPROBE READY"), std::string::npos) << "the last screen is gone:\n" << screen;
  EXPECT_NE(screen.find("key 2300"), std::string::npos) << screen;
  // If KEYPROBE DONE is absent, find gives npos, the largest size_t, and the comparison fails as
  // well.
  EXPECT_LT(screen.find("KEYPROBE DONE"), screen.find("PROBE-EXIT")) << screen;
}

TEST(KeyProbe, SmallTerminalGetsAMessageUntilResized) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_EQ(access(kProbe.c_str(), X_OK), 0) << kProbe << " is not built";
  TempDir dir;
  TmuxPane pane(60, 20, Script(dir));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "keys") == "ready small\n"; })) << ReadFile(dir / "keys");
  // 20 rows would do; the 60 columns alone fall short.
  ASSERT_TRUE(pane.Shows("Terminal too small (60 x 20): the door needs 80 x 12")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("KEYPROBE READY"), std::string::npos) << pane.Capture();
  // Made big enough, the terminal gets the screen.
  pane.Tmux("resize-window -t pane -x 90 -y 26");
  ASSERT_TRUE(pane.Shows("KEYPROBE READY")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("too small"), std::string::npos) << pane.Capture();
  pane.SendKeys("q");
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir / "stty").empty(); })) << pane.Capture();
  EXPECT_TRUE(NormalMode(ReadFile(dir / "stty"))) << ReadFile(dir / "stty");
}

}  // namespace
