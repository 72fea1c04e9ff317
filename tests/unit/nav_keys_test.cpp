// The key readers: navigation codes from the caller's bytes and the local keyboard,
// WaitKey, and the Ctrl-R rebuild of the caller's screen.
#include <string>
#include <thread>
#include <vector>

#include "door/ansi.h"
#include "door_line_fixture.h"
#include "sysop/status_bar.h"

namespace {

using door_test::DoorLineTest;

struct NavRead {
  uint8_t code;
  char keptChar;  // 0: no new character kept in LastKeyChar
};

struct CallerRow {
  const char* name;
  std::string bytes;
  std::vector<NavRead> reads;
};

class NavKeysTest : public DoorLineTest {
 protected:
  // One read as the list does it: wait for the watchers, then ReadNavKey.
  void ExpectRead(const NavRead& want, const std::string& what) {
    ASSERT_TRUE(AwaitInput()) << what << ": no input reported";
    uint8_t code = ReadNavKey();
    EXPECT_EQ(code, want.code) << what;
    if (want.keptChar != 0) {
      EXPECT_TRUE(LastKeyFresh) << what;
      EXPECT_EQ(LastKeyChar, want.keptChar) << what;
    } else {
      EXPECT_FALSE(LastKeyFresh) << what;
    }
  }

  void ExpectNothingLeft(const std::string& what) {
    EXPECT_TRUE(FossilInputEmpty()) << what << ": bytes left on the line";
    EXPECT_FALSE(plat::KbdCheck(true).has_value()) << what << ": keys left";
  }
};

TEST_F(NavKeysTest, CallerBytesInOneBurst) {
  StartRemote();
  const std::vector<CallerRow> rows = {
      {"ESC alone", "\x1b", {{5, 0}}},
      {"ESC [ A", "\x1b[A", {{1, 0}}},
      {"ESC [ B", "\x1b[B", {{2, 0}}},
      {"ESC [ C", "\x1b[C", {{3, 0}}},
      {"ESC [ D", "\x1b[D", {{4, 0}}},
      {"ESC [ H", "\x1b[H", {{8, 0}}},
      {"ESC [ K is end, not erase", "\x1b[K", {{9, 0}}},
      {"ESC O A: application cursor Up", "\x1bOA", {{1, 0}}},
      {"ESC and a letter", "\x1bx", {{5, 0}}},
      {"ESC [ unknown final dropped", "\x1b[Z", {{0, 0}}},
      {"ESC [ and nothing more", "\x1b[", {{0, 0}}},
      {"keypad digits", "8246", {{1, 0}, {2, 0}, {4, 0}, {3, 0}}},
      {"CR", "\r", {{6, 0}}},
      {"space", " ", {{7, 0}}},
      {"plain characters", "x9", {{0, 'x'}, {0, '9'}}},
  };
  for (const CallerRow& row : rows) {
    line.Send(row.bytes);
    for (size_t i = 0; i < row.reads.size(); ++i) {
      ExpectRead(row.reads[i], std::string(row.name) + " read " + std::to_string(i + 1));
    }
    ExpectNothingLeft(row.name);
  }
}

TEST_F(NavKeysTest, DroppedSequenceDoesNotSwallowTheNextKey) {
  StartRemote();
  line.Send("\x1b[");
  ExpectRead({0, 0}, "ESC [ cut off");
  line.Send("B");
  ExpectRead({0, 'B'}, "the next byte is a plain character");
}

// The rest of a sequence arriving after the reader has begun to wait for it. The clock
// stands still, so only the arriving bytes can end the wait.
TEST_F(NavKeysTest, CallerSequenceSplitAtEveryByte) {
  StartRemote();
  plat::SetTestClock(plat::DateTime{2024, 5, 6, 12, 30, 15});
  struct SplitRow {
    std::string first, rest;
    std::vector<NavRead> reads;
  };
  const std::vector<SplitRow> rows = {
      {"\x1b", "[A", {{1, 0}}},
      {"\x1b[", "A", {{1, 0}}},
      {"\x1b[", "K", {{9, 0}}},
      {"\x1b", "OA", {{1, 0}}},
      {"\x1bO", "A", {{1, 0}}},
      {"\x1b[", "1~", {{8, 0}}},
      {"\x1b[1", "~", {{8, 0}}},
      {"\x1b[1;", "5A", {{1, 0}}},
      {"\x1b[", "[A", {{0, 0}}},
  };
  for (const SplitRow& row : rows) {
    std::string name = "split " + std::to_string(row.first.size()) + "+" + row.rest;
    line.Send(row.first);
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      line.Send(row.rest);
    });
    for (const NavRead& want : row.reads) ExpectRead(want, name);
    late.join();
    ExpectNothingLeft(name);
  }
}

struct TerminalRow {
  const char* terminal;
  const char* key;
  std::string bytes;
  uint8_t code;
};

// What real clients send for the list's keys, each followed by "x" to show that nothing
// of the sequence is left over.
TEST_F(NavKeysTest, KeysOfRealTerminals) {
  StartRemote();
  const std::vector<TerminalRow> rows = {
      {"PuTTY", "Home", "\x1b[1~", kNavHome},          {"PuTTY", "End", "\x1b[4~", kNavEnd},
      {"PuTTY", "PgUp", "\x1b[5~", kNavLeft},          {"PuTTY", "PgDn", "\x1b[6~", kNavRight},
      {"PuTTY", "Up", "\x1b[A", kNavUp},               {"PuTTY", "app Left", "\x1bOD", kNavLeft},
      {"PuTTY", "F1", "\x1b[11~", kNavNone},           {"PuTTY", "Insert", "\x1b[2~", kNavNone},
      {"xterm", "Home", "\x1b[H", kNavHome},           {"xterm", "End", "\x1b[F", kNavEnd},
      {"xterm", "app Home", "\x1bOH", kNavHome},       {"xterm", "app End", "\x1bOF", kNavEnd},
      {"xterm", "app Up", "\x1bOA", kNavUp},           {"xterm", "app Down", "\x1bOB", kNavDown},
      {"xterm", "app Right", "\x1bOC", kNavRight},     {"xterm", "app Left", "\x1bOD", kNavLeft},
      {"xterm", "PgUp", "\x1b[5~", kNavLeft},          {"xterm", "PgDn", "\x1b[6~", kNavRight},
      {"xterm", "Ctrl-Up", "\x1b[1;5A", kNavUp},       {"xterm", "Shift-End", "\x1b[1;2F", kNavEnd},
      {"xterm", "F1", "\x1bOP", kNavNone},             {"xterm", "Ctrl-F5", "\x1b[15;5~", kNavNone},
      {"xterm", "Delete", "\x1b[3~", kNavNone},        {"xterm", "Shift-Tab", "\x1b[Z", kNavNone},
      {"xterm", "mouse report", "\x1b[<0;12;5M", kNavNone},
      {"tmux/screen", "Home", "\x1b[1~", kNavHome},    {"tmux/screen", "End", "\x1b[4~", kNavEnd},
      {"tmux/screen", "PgUp", "\x1b[5~", kNavLeft},    {"tmux/screen", "PgDn", "\x1b[6~", kNavRight},
      {"rxvt", "Home", "\x1b[7~", kNavHome},           {"rxvt", "End", "\x1b[8~", kNavEnd},
      {"Linux console", "Home", "\x1b[1~", kNavHome},  {"Linux console", "End", "\x1b[4~", kNavEnd},
      {"Linux console", "PgUp", "\x1b[5~", kNavLeft},  {"Linux console", "PgDn", "\x1b[6~", kNavRight},
      {"Linux console", "Right", "\x1b[C", kNavRight}, {"Linux console", "F1", "\x1b[[A", kNavNone},
      {"Linux console", "F5", "\x1b[[E", kNavNone},    {"ANSI BBS terminal", "End", "\x1b[K", kNavEnd},
  };
  for (const TerminalRow& row : rows) {
    const std::string name = std::string(row.terminal) + " " + row.key;
    line.Send(row.bytes + "x");
    ExpectRead({row.code, 0}, name);
    ExpectRead({0, 'x'}, name + ": the next byte");
    ExpectNothingLeft(name);
  }
}

// A sequence that never ends is dropped when the second turns; one of 300 parameter
// bytes is dropped whole. Neither leaves a byte behind.
TEST_F(NavKeysTest, LongAndEndlessSequencesAreDropped) {
  StartRemote();
  line.Send("\x1b[" + std::string(300, '1') + "~x");
  ExpectRead({0, 0}, "300 parameter bytes");
  ExpectRead({0, 'x'}, "after the long sequence");
  ExpectNothingLeft("long sequence");

  line.Send("\x1b[1;2;3");
  ExpectRead({0, 0}, "a sequence cut off");
  ExpectNothingLeft("cut off");
  line.Send("A");
  ExpectRead({0, 'A'}, "the byte after the deadline is a plain character");
}

// Prompts read with WaitKey: a caller's key sequence comes as one ESC, never as bytes
// to type.
TEST_F(NavKeysTest, WaitKeyTakesSequencesWhole) {
  StartRemote();
  line.Send("\x1b[A" "\x1b[5~" "\x1bOH" "\x1b[1;5D" "a");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitKey(), '\x1b') << "sequence " << i;
  EXPECT_EQ(WaitKey(), 'a');
  ExpectNothingLeft("WaitKey");
}

// Ctrl-R from the caller or the sysop, under either reader: the caller's screen is rebuilt
// from the home position, and Ctrl-R itself is no key.
TEST_F(NavKeysTest, CtrlRRebuildsTheCallersScreenAndIsNoKey) {
  StartRemote();
  const struct {
    const char* name;
    bool local;
    bool waitKey;  // read with WaitKey, a 'z' after Ctrl-R; else with the list's reader
  } rows[] = {
      {"caller, list", false, false},
      {"sysop, list", true, false},
      {"caller, WaitKey", false, true},
      {"sysop, WaitKey", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    line.Drain();
    if (row.local) {
      plat::KbdPush(0x1312);
      if (row.waitKey) plat::KbdPush(0x2C7A);
    } else {
      line.Send(row.waitKey ? "\x12z" : "\x12");
    }
    if (row.waitKey) {
      EXPECT_EQ(WaitKey(), 'z') << "Ctrl-R is not returned";
    } else {
      ExpectRead({0, 0}, row.name);
    }
    const std::string sent = line.ReadUntil([](const std::string& s) {
      size_t rows = 0;
      for (size_t p = s.find("\r\n"); p != std::string::npos; p = s.find("\r\n", p + 2)) ++rows;
      return rows >= 22;
    });
    EXPECT_EQ(sent.rfind("\x1b[1;1H", 0), 0u) << "the rebuild starts at the home position";
    ExpectNothingLeft(row.name);
  }
}

struct LocalRow {
  const char* name;
  uint16_t word;  // scan << 8 | character
  NavRead read;
};

TEST_F(NavKeysTest, LocalKeys) {
  StartRemote();
  const std::vector<LocalRow> rows = {
      {"Home", 0x4700, {8, 0}},       {"Up", 0x4800, {1, 0}},
      {"Left", 0x4B00, {4, 0}},       {"Right", 0x4D00, {3, 0}},
      {"End", 0x4F00, {9, 0}},        {"Down", 0x5000, {2, 0}},
      {"grey Up", 0x48E0, {1, 0}},    {"Enter", 0x1C0D, {6, 0}},
      {"Escape", 0x011B, {5, 0}},     {"space", 0x3920, {7, 0}},
      {"digit 8", 0x0938, {1, 0}},    {"digit 2", 0x0332, {2, 0}},
      {"digit 4", 0x0534, {4, 0}},    {"digit 6", 0x0736, {3, 0}},
      {"letter", 0x1E61, {0, 'a'}},   {"F1 is a hot key", 0x3B00, {0, 0}},
      {"Alt-C is no key", 0x2E00, {0, 0}},
  };
  for (const LocalRow& row : rows) {
    plat::KbdPush(row.word);
    // A hot key that the handler takes never reaches the reader; the others are read.
    int64_t deadline = plat::MonotonicMs() + 2000;
    while (!WatchStep() && plat::KbdCheck(true) && plat::MonotonicMs() < deadline) GiveSlice();
    uint8_t code = ReadNavKey();
    EXPECT_EQ(code, row.read.code) << row.name;
    if (row.read.keptChar != 0) {
      EXPECT_TRUE(LastKeyFresh) << row.name;
      EXPECT_EQ(LastKeyChar, row.read.keptChar) << row.name;
    } else {
      EXPECT_FALSE(LastKeyFresh) << row.name;
    }
    ExpectNothingLeft(row.name);
  }
}

TEST_F(NavKeysTest, BothKeyboardsInOneCall) {
  StartRemote();
  // A local navigation code replaces the caller's.
  line.Send("\x1b[A");
  plat::KbdPush(0x5000);
  ASSERT_TRUE(AwaitInput());
  EXPECT_EQ(ReadNavKey(), 2) << "local Down over the caller's Up";
  ExpectNothingLeft("local over caller");

  // A plain local character leaves the caller's code and is kept.
  line.Send("\r");
  plat::KbdPush(0x1071);
  ASSERT_TRUE(AwaitInput());
  EXPECT_EQ(ReadNavKey(), 6) << "caller's Enter stays";
  EXPECT_TRUE(LastKeyFresh);
  EXPECT_EQ(LastKeyChar, 'q');
  ExpectNothingLeft("caller code, local character");
}


TEST_F(NavKeysTest, WaitKeyReturnsCharacters) {
  StartRemote();
  plat::KbdPush(0x4800);
  EXPECT_EQ(WaitKey(), 'H') << "a local extended key gives its scan code";
  // A key only the enhanced keyboard reports never reaches the reader.
  plat::KbdPush(0x8500);
  plat::KbdPush(0x256B);
  EXPECT_EQ(WaitKey(), 'k');

  // The caller's byte is read before a waiting local key (once the redraw is out: a byte
  // that comes in the middle of a burst of output is seen at the door's next wait).
  line.Drain();
  line.Send("c");
  plat::KbdPush(0x266C);
  EXPECT_EQ(WaitKey(), 'c');
  EXPECT_EQ(WaitKey(), 'l');
}

TEST_F(NavKeysTest, WaitKeyInALocalSessionReadsOnlyTheKeyboard) {
  line.Open();
  LocalMode = true;
  OpenPort();
  ASSERT_TRUE(LocalSession);
  line.Send("r");
  plat::KbdPush(0x1F73);
  EXPECT_EQ(WaitKey(), 's');
}

void PutCell(int col, int row, uint8_t ch, uint8_t attr) {
  plat::ScreenMemory[(row - 1) * 160 + (col - 1) * 2] = ch;
  plat::ScreenMemory[(row - 1) * 160 + (col - 1) * 2 + 1] = attr;
}

TEST_F(NavKeysTest, RedrawRemoteSendsTheScreenCells) {
  StartRemote();
  plat::SetTestClock(plat::DateTime{2024, 5, 6, 12, 30, 15});
  ClockTick();  // the first tick of the frozen clock: status bar drawn now, not during the redraw
  line.Drain();
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) PutCell(col, row, ' ', 0x00);
  }
  PutCell(1, 1, 'A', 0x00);
  PutCell(2, 1, 'B', 0x1E);
  PutCell(3, 1, 'C', 0x1E);
  PutCell(4, 1, 'D', 0x00);
  PutCell(5, 1, 0x0B, 0x00);
  PutCell(6, 1, 0x0D, 0x00);
  PutCell(80, 1, 'Z', 0x00);
  PutCell(1, 22, 'L', 0x00);
  PutCell(79, 22, 'M', 0x00);
  PutCell(1, 23, 'Y', 0x00);
  plat::GotoXY(10, 5);
  plat::TextAttr = 0x9E;

  RedrawRemote();

  std::string want = "\x1b[1;1H";
  want += "A\x1b[0m\x1b[1;33;44mBC\x1b[0m\x1b[0;30;40mD" + std::string(73, ' ') + "\r\n";
  for (int row = 2; row <= 21; ++row) want += std::string(79, ' ') + "\r\n";
  want += "L" + std::string(77, ' ') + "M\r\n";
  want += "\x1b[5;10H\x1b[1;33;44;5m";
  std::string got = line.ReadBytes(want.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(line.Drain(), "") << "nothing after the restored colour";
}

}  // namespace
