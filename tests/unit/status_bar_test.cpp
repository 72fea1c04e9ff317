// The sysop's status bar pages on rows 24 and 25, and the alert box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "sysop/alert_box.h"
#include "sysop/status_bar.h"
#include "util/clock.h"
#include "util/record_image.h"
#include "door_state.h"

namespace {

// Draws bar pages and alert boxes, then reads the screen memory back cell by cell. Each test
// starts from a screen filled with a pattern, a fixed clock and a complete caller in
// SessionRecord, so both the text and any stray write can be seen. Draw picks the page through the
// global StatusPage and calls DrawStatusBar; the helpers then compare text, colours and the rows
// above the bar. The record, page, node and clock are shared by the whole process, so TearDown
// sets them back.
constexpr uint8_t kBar = 0x70;       // black on light grey
constexpr uint8_t kDarkGrey = 0x78;  // a clear flag
constexpr uint8_t kFillChar = '.';
// White on blue, unlike the bar's own colours, so a cell the bar skipped also shows in the
// attribute checks.
constexpr uint8_t kFillAttr = 0x1F;

std::string RowText(int row) { return testing_support::LocalCells(row, 1, plat::kScreenCols); }

// Fills a text with blanks to the full row width; a longer text would be cut there.
std::string Padded(std::string s) {
  s.resize(plat::kScreenCols, ' ');
  return s;
}

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace ExitInfo;
    FillScreen();
    // Exactly the caller's 27th birthday, so the age is right only if the birthday itself counts
    // as completed.
    plat::SetTestClock(plat::DateTime{1997, 6, 15, 14, 7, 30});
    ScreenRows = 25;
    NodeNumber = 7;
    SliceValue = 1000;
    StatusPage = 0;
    SessionRecord = {};
    SessionRecord.Set(UserName, "John Doe");
    SessionRecord.Set(Handle, "JD");
    SessionRecord.Set(Location, "Oslo");
    SessionRecord.Set(BaudRate, uint16_t{2400});
    // With 45 minutes used, the caller page shows the difference: 100 - 45 = 55.
    SessionRecord.Set(TimeLeft, uint16_t{100});
    SessionRecord.Set(TimeOn, int32_t{45});
    SessionRecord.Set(SecurityLevel, uint16_t{100});
    SessionRecord.Set(VoicePhone, "555-1234");
    SessionRecord.Set(DataPhone, "555-9876");
    SessionRecord.Set(BirthYear, uint16_t{1970});
    SessionRecord.Set(BirthMonth, uint8_t{6});
    SessionRecord.Set(BirthDay, uint8_t{15});
    SessionRecord.Set(LastCall, PackDosDate({1997, 2, 3, 10, 20, 30}));
    SessionRecord.Set(Downloads, uint16_t{12});
    SessionRecord.Set(DownloadK, int32_t{3456});
    SessionRecord.Set(RatioCount, uint8_t{3});
    SessionRecord.Set(RatioK, uint8_t{10});
    SessionRecord.Set(CreditCount, uint16_t{7});
    SessionRecord.Set(CreditK, uint16_t{250});
    SessionRecord.Set(Uploads, uint16_t{4});
    SessionRecord.Set(UploadK, int32_t{789});
    SessionRecord.Set(TimesCalled, uint16_t{321});
    // With every flag set, all names on the two flag pages have the bar's normal colour, and one
    // attribute check fits them all. Clear flags have a test of their own.
    SessionRecord.Set(Attribute1, uint8_t{0xFF});
    SessionRecord.Set(Attribute2, uint8_t{0xFF});
    SessionRecord.Set(Attribute3, uint8_t{0xFF});
    SessionRecord.Set(Attribute4, uint8_t{0xFF});
    SessionRecord.Set(FsetStartRow, uint8_t{3});
    SessionRecord.Set(FsetListLines, uint8_t{15});
    SessionRecord.Set(Password, "secret");
  }

  void TearDown() override {
    plat::SetTestClock(std::nullopt);
    StatusPage = 0;
    SessionRecord = {};
    NodeNumber = 1;
    plat::ResetScreen();
  }

  // The door's screen: a pattern everywhere, the window above the bar.
  static void FillScreen() {
    plat::ResetScreen();
    // A cell is two bytes, the character at the even offset and its attribute after it.
    for (size_t i = 0; i < plat::kScreenBytes; i += 2) {
      plat::ScreenMemory[i] = kFillChar;
      plat::ScreenMemory[i + 1] = kFillAttr;
    }
    plat::Window(1, 1, plat::kScreenCols, 23);
  }

  // Pages count from 0, so page 0 belongs to F1 and page 11 to F12.
  static void Draw(uint8_t page) {
    StatusPage = page;
    DrawStatusBar();
  }

  // Attributes of the cells from..to (inclusive) of a row that differ from attr.
  static std::string OddAttrs(int row, int from, int to, uint8_t attr) {
    // Collects the differing columns rather than a yes or no, so a failed check names the cells;
    // an empty result means all match.
    std::string odd;
    for (int col = from; col <= to; ++col)
      if (plat::CellAttr(col, row) != attr) odd += " col " + std::to_string(col);
    return odd;
  }

  // Rows 1..23 as the door left them.
  static bool WindowUntouched() {
    // Compares characters only, not colours. If the screen scrolled up by a row, the bar's first
    // row would land in row 23 and fail here.
    for (int row = 1; row <= 23; ++row)
      if (RowText(row) != std::string(80, kFillChar)) return false;
    return true;
  }
};

struct PageCase {
  uint8_t page;
  std::string row1, row2;
};

TEST_F(StatusBarTest, EveryPageWritesItsTwoRows) {
  // Each name takes eight columns with two blanks between names: 8 * 8 + 7 * 2 = 78, which leaves
  // columns 79 and 80 free.
  const std::string flags1 =
      "[DELLED]  [CLEARS]  [MORE_P]  [ANSION]  [DONKIL]  [IG_FP_]  [FULLED]  [QUIETM]";
  const std::string flags2 =
      "[IG_RAT]  [HICHAR]  [DATEFO]  [IF_PH_]  [EXUSER]  [AVT_ON]  [IG_MEN]  [IG_MES]";
  const std::string flags3 =
      "[NOPAGE]  [LOPAGE]  [HOLDMA]  [COMBOX]  [FEMALE]  [GUEST_]  [  3.6 ]  [  3.7 ]";
  const std::string flags4 =
      "[F_NAME]  [F_SIZE]  [F_D_OS]  [F_D_AR]  [F_DLNO]  [F_BYTE]  [F_POSI]  [F_UPPA]";
  // Page 5 is left out because it shows the free memory, which varies; SettingsPage checks it. On
  // page 0 the date and time take the last 20 columns, so the caller's line keeps only the first
  // 60.
  const std::vector<PageCase> pages = {
      {0, Padded("[John Doe(JD)] of [Oslo] AGE [27]").substr(0, 60) + "[15.06.1997] [14:07]",
       "N0DE [007]  BAUD [2400]  TimeLeft [00055]  TimeON [00045]  Sec [00100]"},
      {1, "Real [John Doe]  Handle [JD]  Loc [Oslo] ",
       "Voice [555-1234]  Data [555-9876]  BiRTH [15.06.1970]  LAST [03.02.1997]"},
      {2, "DL [#12/3456k]  U/DL-R [#3/10k]  CREDiTS [#7/250k]  ", "UL [#4/789k]  CALLS [321]"},
      {3, flags1, flags2},
      {4, flags3, flags4},
      {6, "F 7", ""},
      {7, "PWD [********]", ""},
      {8, "[ALT-J] Jump to DOS  [ALT-S] Screen to file  [ALT-H] HangUp   [PG UP/DOWN] Time",
       "[ALT-C] Start Chat   [ALT-R] Reset Security  [ALT-L] LockOut  [CTRL-R] ReDraw"},
      {9, "[ALT-N] FakeNoise    [ALT-B] Change Baud     [ALT-O] Change SLice Value", ""},
      {10, "F 11 - [UnUsed]", ""},
      {11, "vurirud - a user list door for Ezycom BBS - written 2026 by the vurirud team",
       "enjoy its features"},
  };
  for (const PageCase& p : pages) {
    SCOPED_TRACE("F" + std::to_string(p.page + 1));
    // Whatever the last page left must go: start from a full F2 page.
    Draw(1);
    Draw(p.page);
    EXPECT_EQ(RowText(24), Padded(p.row1));
    EXPECT_EQ(RowText(25), Padded(p.row2));
    // The caller page has a blinking colon and is checked for colour in the next test.
    if (p.page != 0) {
      EXPECT_EQ(OddAttrs(24, 1, 80, kBar), "");
      EXPECT_EQ(OddAttrs(25, 1, 80, kBar), "");
    }
    EXPECT_TRUE(WindowUntouched());
  }
}

TEST_F(StatusBarTest, CallerPageColoursAndValues) {
  using namespace ExitInfo;
  Draw(0);
  // "[15.06.1997] [14" fills columns 61..76: the colon blinks.
  EXPECT_EQ(plat::CellChar(77, 24), ':');
  // The bar's 70h with the blink bit 80h added.
  EXPECT_EQ(plat::CellAttr(77, 24), 0xF0);
  EXPECT_EQ(OddAttrs(24, 1, 76, kBar), "");
  EXPECT_EQ(OddAttrs(24, 78, 80, kBar), "");
  EXPECT_EQ(OddAttrs(25, 1, 80, kBar), "");

  SessionRecord.Set(Paged, uint8_t{1});
  // 40 - 45 gives -5, and the zeros go in front of the sign to make five characters: 000-5.
  SessionRecord.Set(TimeLeft, uint16_t{40});  // five minutes over
  // Without a birth date the age is the low 8 bits of 1997 - 0: 1997 - 7 * 256 = 205.
  SessionRecord.Set(BirthYear, uint16_t{0});
  SessionRecord.Set(BirthMonth, uint8_t{0});
  SessionRecord.Set(BirthDay, uint8_t{0});
  Draw(0);
  const std::string row2 = "N0DE [007]  BAUD [2400]  TimeLeft [000-5]  TimeON [00045]  Sec [00100]";
  EXPECT_EQ(RowText(25), Padded(row2 + " [PAGED]"));
  EXPECT_EQ(OddAttrs(25, 1, static_cast<int>(row2.size()), kBar), "");
  // The text before it ends in column 70, so the blank and "[PAGED]" take columns 71 to 78. Dark
  // grey 78h plus the blink bit is F8h.
  EXPECT_EQ(OddAttrs(25, static_cast<int>(row2.size()) + 1, static_cast<int>(row2.size()) + 8, 0xF8), "")
      << "[PAGED] blinks in dark grey";
  EXPECT_EQ(RowText(24).substr(0, 35), "[John Doe(JD)] of [Oslo] AGE [205] ");
}

TEST_F(StatusBarTest, CallerPageClockCoversTheLongLine) {
  using namespace ExitInfo;
  // 25 letters, of which the line shows the first 20, A to T.
  SessionRecord.Set(UserName, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  SessionRecord.Set(Handle, "abcdefghijklmnopqrst");
  SessionRecord.Set(Location, "01234567890123456789");
  SessionRecord.Set(BirthYear, uint16_t{0});  // a three-digit age: the line fills column 80
  Draw(0);
  // Exactly 80 columns: 44 for name and handle, 4 for " of ", 22 for the place, 5 for " AGE " and
  // 5 for the age.
  std::string line = "[ABCDEFGHIJKLMNOPQRST(abcdefghijklmnopqrst)] of [01234567890123456789] AGE [205]";
  EXPECT_EQ(RowText(24), line.substr(0, 60) + "[15.06.1997] [14:07]");
  // The full row above must not push the cursor on and move the start of this row.
  EXPECT_EQ(RowText(25).substr(0, 10), "N0DE [007]");
  EXPECT_TRUE(WindowUntouched());
}

TEST_F(StatusBarTest, PersonalPageCutsItsLongFirstRow) {
  using namespace ExitInfo;
  const std::string name(35, 'N'), handle(35, 'H'), location(25, 'L');
  SessionRecord.Set(UserName, name);
  SessionRecord.Set(Handle, handle);
  SessionRecord.Set(Location, location);
  Draw(1);
  // At full length this is 122 characters. The first 80 end inside the handle, after 28 of its 35
  // letters.
  std::string row1 = "Real [" + name + "]  Handle [" + handle + "]  Loc [" + location + "] ";
  EXPECT_EQ(RowText(24), row1.substr(0, 80));
  EXPECT_EQ(RowText(25),
            Padded("Voice [555-1234]  Data [555-9876]  BiRTH [15.06.1970]  LAST [03.02.1997]"));
  EXPECT_TRUE(WindowUntouched()) << "the bar scrolled the screen";
  // The bar lies outside the door's window, so drawing it must leave the window's bottom row at
  // 23.
  EXPECT_EQ(plat::CurrentWindow().bottom, 23);
}

// Every field at its longest: no page writes the screen's last cell (column 80 of row 25),
// which would scroll the whole screen up a row.
TEST_F(StatusBarTest, NoPageWritesTheScreensLastCell) {
  using namespace ExitInfo;
  SessionRecord.Set(UserName, std::string(35, 'N'));
  SessionRecord.Set(Handle, std::string(35, 'H'));
  SessionRecord.Set(Location, std::string(25, 'L'));
  SessionRecord.Set(VoicePhone, std::string(14, '9'));
  SessionRecord.Set(DataPhone, std::string(14, '8'));
  SessionRecord.Set(Password, std::string(15, 'p'));
  SessionRecord.Set(BaudRate, uint16_t{65535});
  SessionRecord.Set(TimeLeft, uint16_t{65535});
  // The longest decimal text a 32-bit number can have: eleven characters with the sign.
  SessionRecord.Set(TimeOn, INT32_MIN);
  SessionRecord.Set(SecurityLevel, uint16_t{65535});
  SessionRecord.Set(Paged, uint8_t{1});
  SessionRecord.Set(BirthYear, uint16_t{65535});
  SessionRecord.Set(BirthMonth, uint8_t{255});
  SessionRecord.Set(BirthDay, uint8_t{255});
  SessionRecord.Set(LastCall, uint32_t{0xFFFFFFFF});
  // The fields are grouped by type, since each loop sets one value type: 16-bit counts here,
  // 32-bit totals below.
  for (auto f : {Downloads, Uploads, TimesCalled, CreditCount, CreditK}) SessionRecord.Set(f, uint16_t{65535});
  for (auto f : {DownloadK, UploadK}) SessionRecord.Set(f, INT32_MIN);
  SessionRecord.Set(RatioCount, uint8_t{255});
  SessionRecord.Set(RatioK, uint8_t{255});
  for (uint8_t page = 0; page < 12; ++page) {
    SCOPED_TRACE("F" + std::to_string(page + 1));
    // Every page starts from a fresh pattern, so one page's scrolling or leftovers cannot hide or
    // cause a failure on the next.
    FillScreen();
    Draw(page);
    EXPECT_TRUE(WindowUntouched()) << "the bar scrolled the screen";
    // A blank, not the fill character: the row is cleared to its end though no text reaches it.
    EXPECT_EQ(plat::CellChar(80, 25), ' ') << RowText(25);
    // Only 60 columns are searched, because the date on page 0 and the "3.6" and "3.7" names
    // further right contain full stops themselves.
    EXPECT_EQ(RowText(24).substr(0, 60).find(kFillChar), std::string::npos) << "row 24 moved: " << RowText(24);
  }
}

TEST_F(StatusBarTest, FlagNamesShowTheirBits) {
  using namespace ExitInfo;
  SessionRecord.Set(Attribute1, uint8_t{0x00});
  // Bit 0 belongs to the first name and bit 2 to the third, so columns 1 to 10 and 21 to 30 are
  // black. A name's colour covers the two blanks after it as well.
  SessionRecord.Set(Attribute2, uint8_t{0x05});  // bits 0 and 2; bit 7 clear
  Draw(3);
  EXPECT_EQ(OddAttrs(24, 1, 78, kDarkGrey), "") << "no bit set: all dark grey";
  EXPECT_EQ(OddAttrs(25, 1, 10, kBar), "");
  EXPECT_EQ(OddAttrs(25, 11, 20, kDarkGrey), "");
  EXPECT_EQ(OddAttrs(25, 21, 30, kBar), "");
  EXPECT_EQ(OddAttrs(25, 31, 78, kDarkGrey), "");
  // Row 2 is cleared after its last name, in that name's colour.
  EXPECT_EQ(RowText(25).substr(78), "  ");
  EXPECT_EQ(OddAttrs(25, 79, 80, kDarkGrey), "");

  SessionRecord.Set(Attribute3, uint8_t{0xFF});
  // Only bit 7 is set, so the eighth name, from column 71, is the one black name. The clearing
  // after it takes over its colour up to column 80.
  SessionRecord.Set(Attribute4, uint8_t{0x80});
  Draw(4);
  EXPECT_EQ(OddAttrs(24, 1, 78, kBar), "") << "all bits set: all black";
  EXPECT_EQ(OddAttrs(25, 1, 70, kDarkGrey), "");
  EXPECT_EQ(OddAttrs(25, 71, 80, kBar), "");

  // A5h = 1010 0101: bits 0, 2, 5 and 7.
  const bool setInA5[8] = {true, false, true, false, false, true, false, true};
  // BitSet takes the bit number first and the value second. The bytes 0 and FFh check that no bit
  // is set by chance and that bit 7 is reached.
  for (uint8_t bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(BitSet(bit, 0xA5), setInA5[bit]) << "bit " << int(bit);
    EXPECT_FALSE(BitSet(bit, 0));
    EXPECT_TRUE(BitSet(bit, 0xFF));
  }
}

TEST_F(StatusBarTest, SettingsPage) {
  Draw(5);
  std::string row1 = RowText(24);
  const std::string head = "FSET_StartRow [3]  FSET_ListLines [15]  MEMAVAIL [";
  ASSERT_EQ(row1.substr(0, head.size()), head);
  // The memory figure differs from run to run, so the test only cuts out what stands before the
  // closing bracket and requires digits.
  size_t end = row1.find(']', head.size());
  ASSERT_NE(end, std::string::npos);
  std::string memory = row1.substr(head.size(), end - head.size());
  EXPECT_FALSE(memory.empty());
  EXPECT_EQ(memory.find_first_not_of("0123456789"), std::string::npos) << memory;
  // The slice value and the 25 rows come from the globals set in SetUp.
  EXPECT_EQ(RowText(25), Padded("SYS_SLICEVAL [1000]  SYS_MAXWIN [25]  CHAT_CFG [0/0]  "));
}

TEST_F(StatusBarTest, PasswordIsAlwaysMasked) {
  // Empty, one letter and fifteen letters all give the same eight stars, so the page does not show
  // the password's length either.
  for (const char* password : {"", "x", "averylongpasswd"}) {
    SessionRecord.Set(ExitInfo::Password, password);
    Draw(7);
    EXPECT_EQ(RowText(24), Padded("PWD [********]")) << "'" << password << "'";
  }
}

TEST_F(StatusBarTest, CallerAgeInWholeYears) {
  using namespace ExitInfo;
  // Today is 15 June 1997. Born on 16 June 1970 the caller is still 26. The month counts before
  // the day: 31 May gives 27 although 31 is past 15, and 1 July gives 26 although 1 is before it.
  struct Case {
    uint16_t year;
    uint8_t month, day, age;
  } cases[] = {
      {1970, 6, 15, 27}, {1970, 6, 16, 26}, {1970, 5, 31, 27}, {1970, 7, 1, 26},
      {0, 0, 0, 205},    {2000, 1, 1, 253},  // a birth date after today: the low 8 bits of -3
  };
  // CallerAge takes no date, so the fixed clock is read before the first call.
  ReadClock();
  for (const Case& c : cases) {
    SessionRecord.Set(BirthYear, c.year);
    SessionRecord.Set(BirthMonth, c.month);
    SessionRecord.Set(BirthDay, c.day);
    EXPECT_EQ(CallerAge(), c.age) << c.year << "-" << int(c.month) << "-" << int(c.day);
  }
}

TEST_F(StatusBarTest, DrawingKeepsTheDoorsCursorColourAndWindow) {
  // A position and colour the bar does not use itself, so a drawing that failed to restore them
  // would show.
  plat::GotoXY(10, 5);
  plat::TextAttr = 0x1E;
  for (uint8_t page = 0; page < 12; ++page) {
    Draw(page);
    EXPECT_EQ(plat::CursorCol(), 10) << int(page);
    EXPECT_EQ(plat::CursorRow(), 5) << int(page);
    EXPECT_EQ(plat::TextAttr, 0x1E) << int(page);
  }

  // The first drawing shrinks the full-screen window by the two bar rows.
  plat::Window(1, 1, plat::kScreenCols, 25);
  Draw(0);
  plat::TextWindow w = plat::CurrentWindow();
  EXPECT_EQ(w.top, 1);
  EXPECT_EQ(w.left, 1);
  EXPECT_EQ(w.right, 80);
  EXPECT_EQ(w.bottom, 23);
}

// Expects a three-row box with its top left corner at left, top. Both are screen positions, even
// when the box was drawn in a smaller window.
void ExpectBox(int left, int top, const std::string& msg) {
  // The frame adds one column on each side: 11 letters with left at 34 put the right edge at 46.
  int right = left + static_cast<int>(msg.size()) + 1;
  SCOPED_TRACE(msg);
  EXPECT_EQ(plat::CellChar(left, top), 0xDA);
  EXPECT_EQ(plat::CellChar(right, top), 0xBF);
  EXPECT_EQ(plat::CellChar(left, top + 2), 0xC0);
  EXPECT_EQ(plat::CellChar(right, top + 2), 0xD9);
  EXPECT_EQ(plat::CellChar(left, top + 1), 0xB3);
  EXPECT_EQ(plat::CellChar(right, top + 1), 0xB3);
  for (int col = left + 1; col < right; ++col) {
    EXPECT_EQ(plat::CellChar(col, top), 0xC4) << col;
    EXPECT_EQ(plat::CellChar(col, top + 2), 0xC4) << col;
    // The message starts just inside the frame, so its first letter is in column left + 1.
    EXPECT_EQ(plat::CellChar(col, top + 1), static_cast<uint8_t>(msg[col - left - 1])) << col;
    EXPECT_EQ(plat::CellAttr(col, top + 1), 0x0C) << "message in light red, col " << col;
    EXPECT_EQ(plat::CellAttr(col, top), 0x04) << "frame in red, col " << col;
  }
  EXPECT_EQ(plat::CellAttr(left, top + 1), 0x04);
  EXPECT_EQ(plat::CellAttr(right, top + 1), 0x04);
  // The cells beside the box keep the pattern, so the box is no wider than its message needs.
  EXPECT_EQ(plat::CellChar(left - 1, top + 1), kFillChar);
  EXPECT_EQ(plat::CellChar(right + 1, top + 1), kFillChar);
}

TEST_F(StatusBarTest, AlertBoxIsCentredInTheWindow) {
  ShowAlertBox("USER KiCKED");
  // Half of 79 is 39, less half of 11 letters, 5, gives column 34. Half of 22 is 11, less the one
  // frame row, gives row 10.
  ExpectBox(34, 10, "USER KiCKED");
  // The message begins in column 35 and its blank is in column 39, so the cursor stands in 40.
  EXPECT_EQ(plat::CursorCol(), 40) << "just after the first blank";
  EXPECT_EQ(plat::CursorRow(), 11);
  EXPECT_EQ(plat::TextAttr, 0x0C);

  FillScreen();
  // The blanks after the colon leave room for a value: the cursor waits in column 42, and six
  // columns of the message remain from there.
  ShowAlertBox("SECURITY:       ");
  ExpectBox(31, 10, "SECURITY:       ");
  EXPECT_EQ(plat::CursorCol(), 42) << "just after \"SECURITY: \"";

  FillScreen();
  ShowAlertBox("NOBLANK");
  ExpectBox(36, 10, "NOBLANK");
  EXPECT_EQ(plat::CursorCol(), 37) << "no blank: the message's first column";

  // A window elsewhere: positions are relative to it.
  FillScreen();
  plat::Window(11, 3, 50, 12);  // 40 x 10
  ShowAlertBox("AB");
  // The window is shifted by 10 columns and 2 rows. 19 is half of 39 and 4 is half of 9, both
  // rounded down; one is taken off for half of the two letters and one for the frame row, so the
  // corner is at column 28, row 5.
  ExpectBox(10 + 19 - 1, 2 + 4 - 1, "AB");
}

}  // namespace
