// The line editor and the bouncing Enter prompt: what the caller receives, what is stored,
// and that the page under the prompt survives.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "door/ansi.h"
#include "door/line_editor.h"
#include "door/output.h"
#include "user_list_fixture.h"

using namespace userlist_test;

namespace {

// What the caller receives for one typed character: a block fading in, then the character.
std::string Echo(char ch) {
  return std::string("\x1b[1;30m\xFE") + "\b \b\x1b[0;37m\xFE" + "\b \b\x1b[1;37m\xFE" + "\b \b" + ch;
}

using LineEditorTest = UserListTest;

TEST_F(LineEditorTest, NumberFieldAsTheCallerReceivesIt) {
  StartRemote();
  caller.Send("123456\r");
  CursorTo(10, 5);
  EXPECT_EQ(caller.Drain(), "\x1b[5;10H");
  EXPECT_EQ(EditLine("", 5, kEditNumber), "12345");
  std::string expected = "\x1b[37;1m" + std::string(5, '\xF9') + "\x1b[5D";
  for (char c : std::string("12345")) expected += Echo(c);
  // The sixth character and the Enter send nothing; the typed number stays.
  EXPECT_EQ(caller.Drain(), expected);
  EXPECT_EQ(ScreenText(5, 10, 14), "12345");
  EXPECT_EQ(plat::CellAttr(10, 5), 0x0F);
}

TEST_F(LineEditorTest, BackspaceControlsAndHighBytes) {
  StartRemote();
  const std::string field = "\x1b[37;1m" + std::string(5, '\xF9') + "\x1b[5D";
  struct Case {
    const char* name;
    std::string typed;
    std::string result;
    std::string sent;  // after the empty field
  };
  const Case cases[] = {
      {"backspace on an empty field sends nothing", "\b\b\r", "", ""},
      {"backspace steps back and draws the fill character", "ab\b\r", "a",
       Echo('a') + Echo('b') + "\b\xF9\x1b[1D"},
      {"control characters and ESC are not stored", std::string("\x01\x1b\x07\x00", 4) + "\r", "", ""},
      {"DEL erases as backspace does", "ab\x7f\x7f\x7f\r", "",
       Echo('a') + Echo('b') + "\b\xF9\x1b[1D" + "\b\xF9\x1b[1D"},
      {"128 to 255 are stored", "\x80\xE1\xFF\r", "\x80\xE1\xFF", Echo('\x80') + Echo('\xE1') + Echo('\xFF')},
      {"a caller's key sequences are ignored whole", "\x1b[A\x1b[1~\x1bOBz\r", "z", Echo('z')},
      {"Ctrl-R rebuilds the caller's screen and is not stored", "x\x12y\r", "xy", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller.Send(c.typed);
    EXPECT_EQ(EditLine("", 5, kEditNumber), c.result);
    std::string sent = caller.Drain();
    ASSERT_EQ(sent.rfind(field, 0), 0u);
    if (!c.sent.empty() || c.result.empty()) {
      EXPECT_EQ(sent.substr(field.size()), c.sent);
    }
  }
}

TEST_F(LineEditorTest, EveryByteValue) {
  StartRemote();
  for (int b = 0; b < 256; ++b) {
    if (b == 13) continue;
    SCOPED_TRACE("byte " + std::to_string(b));
    std::string typed = "x";
    typed += static_cast<char>(b);
    caller.Send(typed + "\r");
    std::string expected = b == 8 || b == 127 ? "" : b < 32 ? "x" : typed;
    EXPECT_EQ(EditLine("", 5, kEditNumber), expected);
    caller.Drain(0);
  }
}

TEST_F(LineEditorTest, SearchFieldIsBlankedAfterEnter) {
  StartRemote();
  caller.Send("ab\r");
  CursorTo(10, 5);
  caller.Drain();
  EXPECT_EQ(EditLine("", 11, kEditSearch), "ab");
  std::string expected = "\x1b[37;1m" + std::string(11, '\xF9') + "\x1b[11D" + Echo('a') + Echo('b') + "\x1b[2D" +
                         "\x1b[0m" + std::string(11, ' ');
  EXPECT_EQ(caller.Drain(), expected);
  EXPECT_EQ(ScreenText(5, 10, 20), std::string(11, ' '));
  EXPECT_EQ(plat::CellAttr(10, 5), 0x07);
  EXPECT_EQ(plat::TextAttr, 0x07);
}

TEST_F(LineEditorTest, LocalKeys) {
  // A local cursor key is typed as its scan code's letter; Ctrl-R is not stored.
  for (uint16_t k : {kUp, kCtrlR, kLeft, kRight, kDown, Key('7'), kEnter}) plat::KbdPush(k);
  CursorTo(1, 3);
  EXPECT_EQ(EditLine("", 11, kEditNumber), "HKMP7");
  EXPECT_EQ(ScreenText(3, 1, 11), "HKMP7" + std::string(6, '\xF9'));
  plat::KbdPush(kEnter);
  EXPECT_EQ(EditLine("", 5, kEditNumber), "");
}

TEST_F(LineEditorTest, BouncingPromptLeavesThePageAsItWas) {
  ASSERT_TRUE(SendFile(plat::DosFormOfHostPath(SOURCE_DIR "/screens/TKULV.ANS")));
  CursorTo(7, 9);
  SetColor(14, 1);
  uint8_t before[plat::kScreenBytes];
  std::memcpy(before, plat::ScreenMemory, sizeof before);

  // Where the prompt stood in each frame: red "(", bright red text, red ")".
  std::vector<std::pair<int, int>> frames;
  Typist::Observer() = [&] {
    for (int row = 1; row <= 23; ++row) {
      for (int col = 1; col + 11 <= 80; ++col) {
        if (plat::CellChar(col, row) != '(' || plat::CellAttr(col, row) != 0x04) continue;
        if (std::memcmp(ScreenText(row, col, col + 11).c_str(), "(r0ck enter)", 12) != 0) continue;
        if (plat::CellAttr(col + 1, row) != 0x0C || plat::CellAttr(col + 11, row) != 0x04) continue;
        if (frames.empty() || frames.back() != std::make_pair(col, row)) frames.emplace_back(col, row);
      }
    }
  };
  // Only Enter ends it.
  Type({Key('x'), kEsc, kSpace, Key('2'), kEnter});
  WaitEnterBounce();
  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(std::abs(frames[i].first - frames[i - 1].first), 1) << "frame " << i;
    EXPECT_EQ(std::abs(frames[i].second - frames[i - 1].second), 1) << "frame " << i;
  }
  for (auto [col, row] : frames) {
    EXPECT_GE(col, 2);
    EXPECT_LE(col + 11, 76);
    EXPECT_GE(row, 1);
    EXPECT_LE(row, 22);
  }
  // The page's rows; the status bar below may be redrawn meanwhile by the clock.
  EXPECT_EQ(std::memcmp(before, plat::ScreenMemory, 23 * plat::kScreenCols * 2), 0);
  EXPECT_EQ(plat::CursorCol(), 7);
  EXPECT_EQ(plat::CursorRow(), 9);
  EXPECT_EQ(plat::TextAttr, 0x1E);
}

// Ctrl-R during the prompt rebuilds the caller's screen; the prompt still returns to where
// the cursor stood before it, in that colour.
TEST_F(LineEditorTest, CtrlRDuringTheBouncingPromptKeepsItsReturnPlace) {
  ASSERT_TRUE(SendFile(plat::DosFormOfHostPath(SOURCE_DIR "/screens/TKULV.ANS")));
  CursorTo(7, 9);
  SetColor(14, 1);
  Type({kSpace, kCtrlR, kSpace, kEnter});
  WaitEnterBounce();
  EXPECT_EQ(plat::CursorCol(), 7);
  EXPECT_EQ(plat::CursorRow(), 9);
  EXPECT_EQ(plat::TextAttr, 0x1E);
}

// Cells that hold 0Bh or 0Dh (a PC screen shows them as glyphs) are left out of what the
// prompt puts back for the caller: resent, they would move the caller's cursor.
TEST_F(LineEditorTest, BouncingPromptNeverSendsTheCallerACursorMovingByte) {
  StartRemote();
  for (int row = 1; row <= 23; ++row)
    for (int col = 1; col <= plat::kScreenCols; ++col)
      plat::ScreenMemory[((row - 1) * plat::kScreenCols + col - 1) * 2] = col % 2 ? 0x0B : 0x0D;
  std::string heard;
  virtualTime.time.EverySleep([&] { heard += caller.Drain(0); });
  Type({kSpace, kSpace, kEnter});
  WaitEnterBounce();
  heard += caller.Drain();
  ASSERT_NE(heard.find("r0ck enter"), std::string::npos);
  EXPECT_EQ(heard.find_first_of("\x0B\x0D"), std::string::npos);
}

}  // namespace
