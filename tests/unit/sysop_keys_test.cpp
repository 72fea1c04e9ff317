// The sysop's hot keys in process: the key table with its bounds, the two call sites in the
// readers, hang-up and lock-out, the security box, key texts, line noise and the capture.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "door_line_fixture.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "sample_system.h"
#include "services/session_log.h"
#include "sysop/alert_box.h"
#include "sysop/capture.h"
#include "sysop/hot_keys.h"
#include "sysop/idle_monitor.h"
#include "sysop/status_bar.h"

namespace {

using door_test::DoorLineTest;
using testing_support::PathExists;
using testing_support::ReadBytes;
using testing_support::ReadText;
using testing_support::TempDir;

// BIOS key words of the local keyboard (scan code << 8 | character).
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kEscape = 0x011B;
constexpr uint16_t kBackspace = 0x0E08;
constexpr uint16_t kLeft = 0x4B00;
constexpr uint16_t kRight = 0x4D00;
// The digit row's scan codes run from 0x02 for 1 to 0x0A for 9, with 0 behind them at 0x0B. '5'
// gives 6 << 8 | 0x35, which is 0x0635.
uint16_t Digit(char d) { return static_cast<uint16_t>((d == '0' ? 0x0B : d - '0' + 1) << 8 | d); }

using testing_support::EndsProgram;

// Each test gets its own home directory, where the log, the drop file and the capture are looked
// for. Some tests call TearDown and SetUp themselves to begin a new session between rows. The
// directory outlives that, so they first remove the files the last row left.
class SysopKeysTest : public DoorLineTest {
 protected:
  void SetUp() override {
    DoorLineTest::SetUp();
    // Files are named by appending to HomePath, hence the closing backslash. It must be set before
    // OpenSessionLog, or TKLOG.1 would not land in dir.
    HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
    StatusPage = 0;
    OpenSessionLog();
  }
  void TearDown() override {
    // The log closes before the base fixture is taken down, the reverse of SetUp.
    CloseSessionLog();
    DoorLineTest::TearDown();
  }

  uint16_t TimeLeft() { return SessionRecord.Get(ExitInfo::TimeLeft); }
  uint16_t Security() { return SessionRecord.Get(ExitInfo::SecurityLevel); }
  std::string Log() { return ReadText(dir / "TKLOG.1"); }
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }

  TempDir dir;
};

// The single steps stop at the ends of the 16-bit field. The steps of ten are refused whole
// instead of being shortened: 59999 may still go to 60009, but 60000 stays, and 11 may go to 1,
// but 10 stays and does not reach 0.
TEST_F(SysopKeysTest, TimeKeysAndStatusPagesFollowTheTable) {
  struct Row {
    const char* name;
    uint8_t scan;
    uint16_t before, after;
  };
  const std::vector<Row> rows = {
      {"PgUp", 0x49, 100, 101},          {"PgDn", 0x51, 100, 99},
      {"Ctrl-PgUp below the bound", 0x84, 59999, 60009},
      {"Ctrl-PgUp at the bound", 0x84, 60000, 60000},
      {"Ctrl-PgDn at 11", 0x76, 11, 1},  {"Ctrl-PgDn at 10", 0x76, 10, 10},
      // The field's bounds hold: no wrap to 0 (which would end the call) or to 65535.
      {"PgUp at 65535", 0x49, 65535, 65535}, {"PgDn at 0", 0x51, 0, 0},
      {"PgUp at 65534", 0x49, 65534, 65535}, {"PgDn at 1", 0x51, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SessionRecord.Set(ExitInfo::TimeLeft, row.before);
    EXPECT_TRUE(HandleSysopKey(row.scan));
    EXPECT_EQ(TimeLeft(), row.after);
  }
  // F1 to F10 have consecutive scan codes, so the page is the distance from 0x3B. F11 and F12 lie
  // apart at 0x85 and 0x86 and continue with pages 10 and 11.
  for (uint8_t scan = 0x3B; scan <= 0x44; ++scan) {
    EXPECT_TRUE(HandleSysopKey(scan));
    EXPECT_EQ(StatusPage, scan - 0x3B);
  }
  EXPECT_TRUE(HandleSysopKey(0x85));
  EXPECT_EQ(StatusPage, 10);
  EXPECT_TRUE(HandleSysopKey(0x86));
  EXPECT_EQ(StatusPage, 11);
}

TEST_F(SysopKeysTest, UnknownKeysChangeNothingButTheBarIsRedrawn) {
  StartRemote();
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{77});
  SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{250});
  StatusPage = 3;
  for (uint8_t scan : {0x2E, 0x30, 0x18, 0x6E, 0x47, 0x01}) {  // Alt-C, Alt-B, Alt-O, Alt-F7, Home, ?
    SCOPED_TRACE(static_cast<int>(scan));
    // Blank the bar rows: only a redraw brings them back.
    for (int col = 1; col <= 80; ++col) {
      // A row is 160 bytes, two per cell with the character first, so the blanks leave the colours
      // alone.
      plat::ScreenMemory[(24 - 1) * 160 + (col - 1) * 2] = ' ';
      plat::ScreenMemory[(25 - 1) * 160 + (col - 1) * 2] = ' ';
    }
    EXPECT_FALSE(HandleSysopKey(scan));
    // RowText drops trailing blanks, so a blanked row reads as empty. The check fails when both
    // rows are still empty; one redrawn row is enough.
    EXPECT_FALSE(RowText(24).empty() && RowText(25).empty()) << "the bar was not redrawn";
  }
  EXPECT_EQ(TimeLeft(), 77);
  EXPECT_EQ(Security(), 250);
  EXPECT_EQ(StatusPage, 3);
  EXPECT_EQ(line.Drain(), "");
}

TEST_F(SysopKeysTest, PeekLocalKeyTakesAHandledKeyAndLeavesTheOthers) {
  SetIdleCountdown(100);
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{50});
  // The low byte is 0xE0 here, not a character, so the key has to be recognised by the scan code
  // 0x49 in the high byte.
  plat::KbdPush(0x49E0);  // PgUp from the grey keys
  EXPECT_FALSE(PeekLocalKey());
  EXPECT_FALSE(plat::KbdCheck(true)) << "a handled key leaves the queue";
  EXPECT_EQ(TimeLeft(), 51);
  EXPECT_FALSE(WatchStep());
  // The countdown may stand at 100 or have fallen since, but the hot key must not have raised it.
  EXPECT_LT(IdleSecondsLeft, 101) << "a hot key is no caller activity";
  EXPECT_NE(IdleSecondsLeft, 300);

  plat::KbdPush(0x2E00);  // Alt-C: not the console's
  EXPECT_TRUE(PeekLocalKey());
  EXPECT_TRUE(plat::KbdCheck(true)) << "an unknown key stays for the readers";
  // The reader has no meaning for Alt-C, yet it takes the key out of the queue. Left there, it
  // would block the keys behind it.
  EXPECT_EQ(ReadNavKey(), kNavNone);
  EXPECT_FALSE(plat::KbdCheck(true));

  // A hot key that only the reader sees is handed on; navigation keys are not.
  EXPECT_EQ(ReadNavKey(), kNavNone);
  plat::KbdPush(0x3D00);  // F3
  // No PeekLocalKey ran since the push, so the reader itself has to pass F3 to the key table,
  // which sets page 0x3D - 0x3B = 2.
  EXPECT_EQ(ReadNavKey(), kNavNone);
  EXPECT_EQ(StatusPage, 2);
  plat::KbdPush(0x4800);  // Up
  EXPECT_EQ(ReadNavKey(), kNavUp);
  EXPECT_EQ(StatusPage, 2);
}

// Ten PgUp typed in one burst all act before the clock moves on a second: each handled,
// the bar redrawn after each; and a wait does not sleep over keys that have just come in.
TEST_F(SysopKeysTest, ABurstOfHotKeysActsAtOnce) {
  SetIdleCountdown(100);
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{100});
  const int64_t start = virtualTime.time.MonotonicMs();
  for (int i = 0; i < 10; ++i) plat::KbdPush(0x49E0);
  // The list's wait, until the tenth key has acted or a second has gone by.
  while (!WatchStep() && TimeLeft() < 110 && virtualTime.time.MonotonicMs() - start < 1000) GiveSlice();
  EXPECT_EQ(TimeLeft(), 110);
  EXPECT_LT(virtualTime.time.MonotonicMs() - start, 1000) << "the keys waited for the clock";
  // The bar shows the time left less the time already used, in five digits. With TimeOn 0 that is
  // [00110]; the two zeros written into the search text need a difference of three digits.
  const int32_t shown = 110 - SessionRecord.Get(ExitInfo::TimeOn);
  EXPECT_NE(RowText(25).find("TimeLeft [00" + std::to_string(shown) + "]"), std::string::npos) << RowText(25);
  EXPECT_FALSE(plat::KbdCheck(true));

  // One pass of the watchers takes every hot key and stops at the first other key.
  plat::KbdPush(0x3C00);  // F2
  plat::KbdPush(0x51E0);  // PgDn
  plat::KbdPush(0x1E61);  // a
  plat::KbdPush(0x49E0);  // PgUp, after the letter
  // F2 sets page 1 and PgDn takes 110 to 109, then the letter stops the pass. The PgUp behind it
  // must wait until a reader has taken the letter, after which the next pass brings the time back
  // to 110.
  EXPECT_TRUE(PeekLocalKey());
  EXPECT_EQ(StatusPage, 1);
  EXPECT_EQ(TimeLeft(), 109);
  EXPECT_EQ(plat::KbdRead(false), 0x1E61);
  EXPECT_FALSE(PeekLocalKey());
  EXPECT_EQ(TimeLeft(), 110);

  // A key just come in ends a wait at once; the next wait sleeps as before.
  plat::KbdPush(0x1E61);
  const int64_t before = virtualTime.time.MonotonicMs();
  plat::WaitForInput(1000);
  EXPECT_EQ(virtualTime.time.MonotonicMs(), before) << "the wait slept over a key";
  plat::KbdClear();
}

TEST_F(SysopKeysTest, HangUpAndLockOutDropTheLineOnceAndDrawTheirBox) {
  struct Row {
    const char* name;
    uint16_t key;
    const char* log;
    const char* box;
    uint16_t securityAfter;
  };
  const std::vector<Row> rows = {
      {"Alt-H", 0x2300, "[SYS] sysop kicked User", "USER KiCKED", 100},
      {"Alt-L", 0x2600, "[SYS] sysop kicked user & locked him/her out", "USER KiCKED & LOCKED OUT", 0},
  };
  for (bool remote : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (remote ? " remote" : " local"));
      // A new session for each row, since the one before has dropped its line. The log is removed
      // while it is closed, so the count of exactly one entry below belongs to this row alone.
      TearDown();
      std::filesystem::remove(dir / "TKLOG.1");
      SetUp();
      if (remote) StartRemote();
      SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{100});
      // Clears what the start of the session sent.
      line.Drain();
      plat::KbdPush(row.key);
      EXPECT_FALSE(PeekLocalKey());
      EXPECT_FALSE(plat::KbdCheck(true)) << "the key is not left for a second run";
      EXPECT_EQ(Count(Log(), row.log), 1u) << Log();
      EXPECT_EQ(Security(), row.securityAfter);
      std::string box = row.box;
      // "USER KiCKED" has 11 characters, so the frame begins in column 39 - 5 = 34; the lock-out
      // text has 24 and begins in 27. The text starts one column further right, and RowText counts
      // from 0, hence x - 1 below.
      int x = 39 - static_cast<int>(box.size()) / 2;  // the frame's first column
      EXPECT_EQ(RowText(11).substr(static_cast<size_t>(x - 1)), "\xB3" + box + "\xB3");
      // The text is light red (12) and the frame dark red (4).
      EXPECT_EQ(plat::CellAttr(x + 1, 11), 12);
      EXPECT_EQ(plat::CellAttr(x, 11), 4);
      if (remote) {
        // Reading to the end comes first, so that bytes still on their way don't hide the close.
        line.ReadToEnd(2000);
        EXPECT_TRUE(line.closedByDoor()) << "the line was dropped";
      }
    }
  }
}

TEST_F(SysopKeysTest, AlertBoxSitsWhereTheUsualWindowPutsIt) {
  ShowAlertBox("USER KiCKED");
  EXPECT_EQ(RowText(10).substr(33), "\xDA" + std::string(11, '\xC4') + "\xBF");
  EXPECT_EQ(RowText(11).substr(33), "\xB3USER KiCKED\xB3");
  EXPECT_EQ(RowText(12).substr(33), "\xC0" + std::string(11, '\xC4') + "\xD9");
  // The text starts in column 35 and the cursor is left behind its first blank. The security box
  // relies on this: in "SECURITY:       " the same rule puts the cursor where the number is
  // edited.
  EXPECT_EQ(plat::CursorCol(), 35 + 5);  // after "USER "
  EXPECT_EQ(plat::CursorRow(), 11);
}

TEST_F(SysopKeysTest, SecurityBoxEditsTheLevelInPlace) {
  struct Row {
    const char* name;
    uint16_t before;
    std::vector<uint16_t> keys;
    uint16_t after;
  };
  // Editing starts behind the last digit and inserts at the cursor. For 123, two Lefts go behind
  // the 1, Backspace leaves "23", Right goes behind the 2 and 9 makes 293. Typing at the end stops
  // at five digits, so the 2 after 40001 is dropped, but digits put in front can make the number
  // longer. That is why the value must be clamped: six nines before 60000 give 99999960000, beyond
  // even 32 bits, and the level becomes 65535.
  const std::vector<Row> rows = {
      {"Enter on an emptied field", 100, {kBackspace, kBackspace, kBackspace, kBackspace, kEnter}, 0},
      {"Escape keeps the edit", 100, {Digit('5'), kEscape}, 1005},
      {"Left, Backspace, Right, digit", 123, {kLeft, kLeft, kBackspace, kRight, Digit('9'), kEnter}, 293},
      {"no digit past column 5", 0, {kBackspace, Digit('4'), Digit('0'), Digit('0'), Digit('0'), Digit('1'), Digit('2'), kEnter}, 40001},
      {"above 16 bits is clamped", 0, {kBackspace, Digit('7'), Digit('0'), Digit('0'), Digit('0'), Digit('0'), kEnter}, 65535},
      {"digits put in front", 60000, {kLeft, kLeft, kLeft, kLeft, kLeft, Digit('1'), kLeft, Digit('1'), kEnter}, 65535},
      {"beyond 32 bits is clamped too", 60000,
       {kLeft, kLeft, kLeft, kLeft, kLeft, Digit('9'), kLeft, Digit('9'), kLeft, Digit('9'), kLeft, Digit('9'), kLeft,
        Digit('9'), kLeft, Digit('9'), kEnter},
       65535},
      {"other keys ignored", 42, {0x1E61, 0x3B00, kEnter}, 42},
      {"Left at the field's start, then a digit", 100, {kLeft, kLeft, kLeft, kLeft, kLeft, Digit('7'), kEnter}, 7100},
  };
  StartRemote();
  line.Drain();
  plat::TextAttr = 0x1E;
  // "list" ends with the cursor in column 11, the position each row sets again and expects back
  // after the box.
  plat::GotoXY(7, 5);
  plat::WriteText("list");
  uint8_t before[plat::kScreenBytes];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SessionRecord.Set(ExitInfo::SecurityLevel, row.before);
    // The bar is drawn with this row's level before the screen is copied, so that the copy matches
    // what the box will cover.
    DrawStatusBar();
    plat::GotoXY(11, 5);
    plat::TextAttr = 0x1E;
    std::memcpy(before, plat::ScreenMemory, sizeof before);
    // The box reads keys until Enter or Escape, so they are queued beforehand and each row has to
    // end with one of the two; otherwise the test would wait in the box.
    for (uint16_t k : row.keys) plat::KbdPush(k);
    EXPECT_TRUE(HandleSysopKey(0x13));
    EXPECT_EQ(Security(), row.after);
    EXPECT_FALSE(plat::KbdCheck(true)) << "the box read every key";
    EXPECT_FALSE(plat::CursorHidden());
    EXPECT_EQ(plat::CursorCol(), 11);
    EXPECT_EQ(plat::CursorRow(), 5);
    EXPECT_EQ(plat::TextAttr, 0x1E);
    DrawStatusBar();  // the bar shows the new level; the rest is as it was
    // Rows 1 to 23 are compared, 3680 bytes. The two bar rows are left out because they now show
    // the new level.
    EXPECT_EQ(std::memcmp(before, plat::ScreenMemory, 23 * 160), 0) << "the screen was not restored";
  }
  EXPECT_EQ(line.Drain(), "") << "nothing goes to the caller";
}

TEST_F(SysopKeysTest, SecurityFieldShowsItsWindowAndCursor) {
  SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{100});
  // The field's look while the sysop types: checked from a key the box reads last.
  plat::KbdPush(kLeft);
  plat::KbdPush(kBackspace);
  // Left goes between the two zeros of 100, Backspace removes the first of them, and Enter returns
  // 10.
  plat::KbdPush(kEnter);
  ShowAlertBox("SECURITY:       ");
  int start = plat::CursorCol();
  int32_t r = EditNumberLocal(100, 5, false);
  EXPECT_EQ(r, 10);
  // The field takes one column more than its five digits, which leaves room for the cursor behind
  // a full number.
  EXPECT_EQ(RowText(11).substr(static_cast<size_t>(start - 1), 6), "10    ") << "padded with blanks at the end";
  // The field leaves the cursor hidden when it returns. Showing it again is left to the code that
  // opened the box, as the test of the security box checks.
  EXPECT_TRUE(plat::CursorHidden());
  plat::KbdPush(kEnter);
  plat::GotoXY(1, 1);
  EXPECT_EQ(EditNumberLocal(7, 5, true), 7);
  EXPECT_EQ(RowText(1), "7");
  // CR and NUL are dropped before the text is padded or cut. The explicit length is needed because
  // a plain literal would end at the NUL.
  EXPECT_EQ(FitField(std::string("a\rb\0c", 5), '.', 5), "abc..");
  EXPECT_EQ(FitField(std::string("a\0b", 3), '.', 1), "a");
  EXPECT_EQ(FitField("abcdef", '\xB0', 4), "abcd");
  // The comparison is signed; as an unsigned number -3 would be the larger one.
  EXPECT_EQ(MinInt32(-3, 2), -3);
}

// The edit never leaves the field: with characters hidden on its left, Backspace at its
// left edge scrolls it, so the label stays whole and the next digit lands inside.
TEST_F(SysopKeysTest, SecurityFieldEditStaysInsideTheField) {
  struct Row {
    const char* name;
    int32_t value;
    std::vector<uint16_t> keys;
    int32_t result;
    std::string field;  // the six columns after the edit
  };
  // Seven digits: the field shows the last six, one is hidden on its left.
  const std::vector<Row> rows = {
      {"Backspace at the left edge, scrolled", 1234567,
       {kLeft, kLeft, kLeft, kLeft, kLeft, kBackspace, Digit('9'), kEnter}, 9234567, "923456"},
      {"Backspace twice there", 1234567, {kLeft, kLeft, kLeft, kLeft, kLeft, kBackspace, kBackspace, kEnter}, 234567,
       "234567"},
      {"Left at the start, then a digit", 100, {kLeft, kLeft, kLeft, kLeft, Digit('7'), kEnter}, 7100, "7100  "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh screen and the usual window, since a leftover box or another window
    // would change where the label and field stand.
    plat::ResetScreen();
    plat::Window(1, 1, 80, 23);
    ShowAlertBox("SECURITY:       ");
    const int start = plat::CursorCol();
    // The label's ten characters stand directly before the field. Columns count from 1 and the
    // text from 0, so the label begins at start - 11.
    const std::string label = RowText(11).substr(static_cast<size_t>(start - 11), 10);
    ASSERT_EQ(label, "SECURITY: ");
    for (uint16_t k : row.keys) plat::KbdPush(k);
    EXPECT_EQ(EditNumberLocal(row.value, 5, false), row.result);
    EXPECT_FALSE(plat::KbdCheck(true)) << "the field read every key";
    EXPECT_EQ(RowText(11).substr(static_cast<size_t>(start - 11), 10), label) << "the label is whole";
    EXPECT_EQ(RowText(11).substr(static_cast<size_t>(start - 1), 6), row.field);
  }
}

TEST_F(SysopKeysTest, KeyTextsAreSentAsTheyStand) {
  StartRemote();
  line.Drain();
  // The byte 1 does not reach the caller: "Hi there" is what arrives. Escape sequences do pass
  // through unchanged, even the unfinished one below.
  Config.Set(ConfigField::CtrlKeyText(1), "Hi\x01 there");
  Config.Set(ConfigField::AltKeyText(1), "\x1b[1;31mRED");
  Config.Set(ConfigField::AltKeyText(6), "cut\x1b[3");
  Config.Set(ConfigField::CtrlKeyText(10), "");
  // A length byte above the capacity reads as the capacity.
  std::string forty(40, 'x');
  Config.Set(ConfigField::CtrlKeyText(2), forty);
  // The field's first byte is its length. Set has just written 40 there, so the false length has
  // to be put in directly.
  Config.bytes[ConfigField::CtrlKeyText(2).offset] = 200;
  struct Row {
    uint8_t scan;
    std::string sent;
  };
  // Ctrl-F1 to Ctrl-F10 are 0x5E to 0x67 and Alt-F1 onwards starts at 0x68, so 0x6D is Alt-F6 with
  // text 6.
  const std::vector<Row> rows = {
      {0x5E, "Hi there"}, {0x68, "\x1b[1;31mRED"}, {0x6D, "cut\x1b[3"}, {0x67, ""}, {0x5F, forty},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(HandleSysopKey(row.scan));
    EXPECT_EQ(line.ReadBytes(row.sent.size(), 500), row.sent) << static_cast<int>(row.scan);
  }
  // Each read above asks for just the expected number of bytes. Extra bytes, or something sent for
  // the empty text, would show up here or shift the next row.
  EXPECT_EQ(line.Drain(), "");
}

TEST_F(SysopKeysTest, LineNoiseSendsElevenToThirtyHighBytes) {
  StartRemote();
  line.Drain();
  std::vector<size_t> lengths;
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(HandleSysopKey(0x31));
    std::string noise = line.Drain(5);
    lengths.push_back(noise.size());
    for (char c : noise) {
      // char may be signed, and a byte such as 200 would then compare as -56.
      auto b = static_cast<uint8_t>(c);
      EXPECT_GE(b, 127);
      EXPECT_LE(b, 253);
    }
  }
  for (size_t n : lengths) {
    EXPECT_GE(n, 11u);
    EXPECT_LE(n, 30u);
  }
  // There are 20 possible lengths, so 40 equal ones by chance are practically ruled out; equal
  // ends would mean that the length does not vary.
  EXPECT_NE(*std::min_element(lengths.begin(), lengths.end()), *std::max_element(lengths.begin(), lengths.end()));
  EXPECT_EQ(Log().find("noise"), std::string::npos);

  // Locally the noise is on the local screen only.
  TearDown();
  // Without StartRemote the new session is local.
  SetUp();
  plat::GotoXY(1, 3);
  EXPECT_TRUE(HandleSysopKey(0x31));
  // Noise bytes are 127 or higher and so not blanks, which means that RowText trims none of them.
  // Thirty of them still fit in the row.
  EXPECT_GE(RowText(3).size(), 11u);
}

TEST_F(SysopKeysTest, CaptureAppendsTwentySixLinesAndFailsThroughTheErrorHandler) {
  SessionRecord.Set(ExitInfo::UserName, "J\x94rg \x8E");  // names above 127 as stored
  plat::GotoXY(1, 1);
  plat::WriteText("first row");
  DrawStatusBar();
  std::string bar24 = RowText(24);
  ASSERT_FALSE(bar24.empty());
  EXPECT_TRUE(HandleSysopKey(0x1F));
  plat::GotoXY(1, 2);
  plat::WriteText("\xDB second capture");
  EXPECT_TRUE(HandleSysopKey(0x1F));

  std::string cap = ReadText(dir / "TORVIK.CAP");
  std::vector<std::string> lines;
  // Stepping over both bytes of CR LF leaves at on the next line's start, and the loop ends
  // exactly at the end of the text if the last line is closed too.
  for (size_t at = 0; at < cap.size();) {
    size_t end = cap.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(cap.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 52u);
  const std::string header = "******** Captering Screen with User: [J\x94rg \x8E]";
  EXPECT_EQ(lines[0], header);
  EXPECT_EQ(lines[26], header);
  for (size_t i : {1u, 25u, 27u, 51u}) EXPECT_EQ(lines[i].size(), 80u);
  EXPECT_EQ(lines[1].substr(0, 9), "first row");
  EXPECT_EQ(lines[2], std::string(80, ' '));
  EXPECT_EQ(lines[28].substr(0, 16), "\xDB second capture");
  EXPECT_EQ(lines[24].substr(0, bar24.size()), bar24) << "the status bar rows are in it";

  // TORVIK.CAP a directory: a run-time failure; the drop file still goes back whole.
  StartRemote();
  std::filesystem::remove(dir / "TORVIK.CAP");
  // A directory of that name can't be opened for writing, which makes the capture fail at will.
  std::filesystem::create_directory(dir / "TORVIK.CAP");
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{60});
  SessionRecord.Set(ExitInfo::TimeOn, int32_t{5});
  ASSERT_TRUE(EndsProgram([] { HandleSysopKey(0x1F); }));
  // 5 is the DOS code for access denied.
  EXPECT_EQ(plat::ExitCode, 5);
  std::vector<unsigned char> drop = ReadBytes(dir / "exitinfo.1");
  ASSERT_EQ(drop.size(), 1028u);
  // The time left is a 16-bit word, low byte first: 60 minutes less the 5 used makes 55.
  EXPECT_EQ(drop[274] | drop[275] << 8, 55) << "the time is settled as at a close";
  // The failure was wanted. Both values are global and would otherwise carry over into the tests
  // that follow.
  plat::ExitCode = 0;
  plat::ErrorPending = false;
}

// The caller hangs up while the box is open, during line noise or while the monitor runs:
// the next pass of the watchers ends the session through the carrier watch.
TEST_F(SysopKeysTest, CallerGoneDuringAConsoleActionEndsAtTheNextWatch) {
  struct Row {
    const char* name;
    std::function<void(door_test::CallerLine&)> during;
  };
  const std::vector<Row> rows = {
      {"security box",
       [](door_test::CallerLine& line) {
         // Three Backspaces empty the 100, then 7 and Enter set the level. The keys are queued
         // before the hang-up, and the box still finishes its edit with the line gone.
         for (uint16_t k : {kBackspace, kBackspace, kBackspace, Digit('7'), kEnter}) plat::KbdPush(k);
         line.Hangup();
         EXPECT_TRUE(HandleSysopKey(0x13));
         EXPECT_EQ(SessionRecord.Get(ExitInfo::SecurityLevel), 7);
       }},
      {"line noise",
       [](door_test::CallerLine& line) {
         line.Hangup();
         EXPECT_TRUE(HandleSysopKey(0x31));
       }},
      {"idle monitor",
       [](door_test::CallerLine& line) {
         // ClockTick does not return while the monitor is up, so the hang-up has to come from a
         // second thread. It waits for a colour sequence that the monitor sends, with 10 seconds
         // as the limit.
         std::thread caller([&] {
           line.ReadUntil([](const std::string& s) { return s.find("\x1b[0;30;47m") != std::string::npos; }, 10000);
           line.Hangup();
         });
         SetIdleCountdown(31);
         // A stamp different from the current second makes ClockTick count a new one; the modulo
         // turns 59 + 1 into 0. With the countdown at 31, this one tick is enough to open the
         // monitor.
         SecondStamp = static_cast<uint8_t>((plat::LocalDateTime().second + 1) % 60);
         // The program's end is caught here so that the thread can be joined first. Unwinding past
         // a thread not yet joined would terminate the whole test run.
         bool ended = EndsProgram([] { ClockTick(); });
         caller.join();
         EXPECT_TRUE(ended) << "the monitor's own watch ends the session";
         // Passes the caught end on to the outer EndsProgram, which expects it from every row.
         if (ended) throw plat::ProgramEnd{};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    // Both files are checked below, so copies from the row before must not be there to pass for
    // this one's.
    std::filesystem::remove(dir / "TKLOG.1");
    std::filesystem::remove(dir / "exitinfo.1");
    SetUp();
    StartRemote();
    SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{100});
    line.Drain();
    ASSERT_TRUE(EndsProgram([&] {
      row.during(line);
      // The first two rows come back normally and it is this pass that ends them; the monitor's
      // row has already left through its exception.
      WatchStep();
    }));
    // A lost carrier is an ordinary end, not a run-time failure.
    EXPECT_EQ(plat::ExitCode, 0);
    std::string log = Log();
    EXPECT_NE(log.find("[SYS] user dropped carrier"), std::string::npos) << log;
    EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
    std::vector<unsigned char> drop = ReadBytes(dir / "exitinfo.1");
    ASSERT_EQ(drop.size(), 1028u) << "the drop file goes back";
    // The security level is a word at offset 97, low byte first. The 7 set after the hang-up must
    // reach the drop file; the other rows keep the 100 set above.
    EXPECT_EQ(drop[97] | drop[98] << 8, std::string(row.name) == "security box" ? 7 : 100);
  }
}

}  // namespace
