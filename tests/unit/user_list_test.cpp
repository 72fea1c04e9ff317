// The user list in process: painting, paging keys across page ends, jump, search, opening
// a user, and user bases that are short, odd-sized, full of 255s or zeros, or huge.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "door/ansi.h"
#include "userlist/user_base.h"
#include "userlist/user_detail.h"
#include "user_list_fixture.h"
#include "util/strings.h"

using namespace userlist_test;
using testing_support::ReadText;
using testing_support::WriteBytes;

namespace {

// The record counter as the caller reads it: the number right-aligned in five columns.
std::string CounterText(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%5d", number);
  return text;
}

// "A28" -> attributes 0Ah, 02h, 08h: one hex digit per cell, black background.
std::vector<uint8_t> Attrs(std::string_view digits) {
  std::vector<uint8_t> v;
  for (char d : digits) v.push_back(static_cast<uint8_t>(d <= '9' ? d - '0' : d - 'A' + 10));
  return v;
}

std::vector<uint8_t> RowAttrs(int row, int c1, int c2) {
  std::vector<uint8_t> v;
  for (int c = c1; c <= c2; ++c) v.push_back(plat::CellAttr(c, row));
  return v;
}

// The list rows 5..19 show page row r on screen row r + 5.
constexpr int kFirstRow = 5;

TEST_F(UserListTest, PaintFieldColoursFieldsAndWords) {
  struct Row {
    const char* name;
    std::string text;
    uint8_t mode, colour;
    std::string shown;
    std::string attrs;
  };
  const Row rows[] = {
      {"field: first letter bright, second plain, rest grey", "ab    ", 1, 2, "ab    ", "A28888"},
      {"field: painted from the first non-blank", "   xyz", 1, 2, "   xyz", "777A28"},
      {"field of blanks: painted from its start", "      ", 1, 2, "      ", "A28888"},
      {"field whose only non-blank is last: from its start", "     z", 1, 2, "     z", "A28888"},
      {"field: flag 128 forces upper case", "ab", 1, 130, "AB", "A2"},
      {"field: without the flag the case is kept", "Ab cd", 1, 2, "Ab cd", "A2888"},
      {"field in red", "xy", 1, 4, "xy", "C4"},
      {"words: upper case, each word from its first letter", "big bad wolf", 0, 2, "BIG BAD WOLF",
       "A288A288A288"},
      {"words: flag 128 keeps the case", "big", 0, 130, "big", "A28"},
      {"words: later letters keep the third colour", "abcdef", 0, 2, "ABCDEF", "A28888"},
      {"words: blanks in a row", "a  bc", 0, 2, "A  BC", "AAAA2"},
      {"words: code page 437 letters are not upper-cased", "\x84x", 0, 2, "\x84X", "A2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    plat::ResetScreen();
    CursorTo(1, 1);
    PaintField(r.text, r.mode, r.colour);
    int last = static_cast<int>(r.shown.size());
    EXPECT_EQ(ScreenText(1, 1, last), r.shown);
    EXPECT_EQ(RowAttrs(1, 1, last), Attrs(r.attrs));
    EXPECT_EQ(plat::CursorCol(), last + 1);
  }
  // An empty text sends nothing at all, not even the colour reset.
  plat::ResetScreen();
  SetColor(14, 1);
  PaintField("", 1, 2);
  PaintField("", 0, 2);
  EXPECT_EQ(plat::TextAttr, 0x1E);
}

TEST_F(UserListTest, ListScreenHasHeaderBarMarksCounterAndColouredRows) {
  WriteBase(NumberedUsers(20));
  // The marks: the rows on which both stand in light red, and never two rows at once.
  std::set<int> markedRows;
  bool twoAtOnce = false;
  Typist::Observer() = [&] {
    int marked = 0;
    for (int row = kFirstRow; row < kFirstRow + 15; ++row) {
      if (plat::CellChar(4, row) == '[' && plat::CellChar(58, row) == ']' && plat::CellAttr(4, row) == 0x0C &&
          plat::CellAttr(58, row) == 0x0C) {
        markedRows.insert(row);
        ++marked;
      }
    }
    twoAtOnce = twoAtOnce || marked > 1;
  };
  Type({Key('2'), Key('2'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(markedRows, (std::set<int>{5, 6, 7}));
  EXPECT_FALSE(twoAtOnce);
  for (int row = kFirstRow; row < kFirstRow + 15; ++row) {
    EXPECT_EQ(plat::CellChar(4, row), ' ') << "mark left on row " << row;
    EXPECT_EQ(plat::CellChar(58, row), ' ') << "mark left on row " << row;
  }
  EXPECT_EQ(Counter(), "    3");
  EXPECT_EQ(plat::CellAttr(71, 16), 0x07);

  // Header bar: 79 columns in the bar's colours, the notice filling its 23 columns.
  std::string bar = "\xDB\xB2\xB1\xB0" + std::string(14, ' ') + "[ Torvik UserList (c) 2026 vurirud team  ]" +
                    std::string(15, ' ') + "\xB0\xB1\xB2\xDB";
  EXPECT_EQ(ScreenText(1, 1, 79), bar);
  EXPECT_EQ(plat::CellAttr(1, 1), 0x78);
  EXPECT_EQ(plat::CellAttr(19, 1), 0x7F);  // "["
  EXPECT_EQ(plat::CellAttr(21, 1), 0x70);  // "Torvik"
  EXPECT_EQ(plat::CellAttr(60, 1), 0x7F);  // "]"
  EXPECT_EQ(plat::CellAttr(79, 1), 0x78);

  // A row: alias, separator and city, each field light green, green, dark grey.
  EXPECT_EQ(ScreenText(5, 5, 57), PadRight("Alias 0001", 25) + " \xB3 " + PadRight("City 0001", 25));
  EXPECT_EQ(RowAttrs(5, 5, 8), Attrs("A288"));
  EXPECT_EQ(RowAttrs(5, 29, 33), Attrs("8888A"));
  EXPECT_EQ(plat::CellAttr(34, 5), 0x02);
  EXPECT_EQ(plat::CellAttr(57, 5), 0x08);
  // The frame from TKUL.ANS is there around the list.
  EXPECT_NE(plat::CellChar(2, 2), ' ');
  EXPECT_NE(ReadText(dir / "TKLOG.1").find("[TKUL] start"), std::string::npos);
}

TEST_F(UserListTest, RowsPastTheEndAreBlankWithDarkGreySeparator) {
  WriteBase(NumberedUsers(20));
  Type({kEnd, kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(ScreenText(kFirstRow + 4, 5, 14), "Alias 0020");
  const std::string blankRow = std::string(25, ' ') + " \xB3 " + std::string(25, ' ');
  for (int row = kFirstRow + 5; row < kFirstRow + 15; ++row) {
    EXPECT_EQ(ScreenText(row, 5, 57), blankRow) << "row " << row;
    EXPECT_EQ(plat::CellAttr(31, row), 0x08) << "row " << row;
  }
}

TEST_F(UserListTest, PagingKeysAcrossPageEnds) {
  auto k = [](char c) { return Key(c); };
  auto times = [](int n, uint16_t key) { return std::vector<uint16_t>(n, key); };
  auto join = [](std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    int users;
    std::vector<uint16_t> keys;
    uint16_t pageTop;
    uint8_t cursorRow;
  };
  const Case cases[] = {
      {"one user: down, up, right, left, end, home do nothing", 1,
       {k('2'), k('8'), k('6'), k('4'), kEnd, kHome, kDown, kUp}, 0, 0},
      {"15 users: right does nothing", 15, {k('6'), kRight}, 0, 0},
      {"15 users: down stops on the fifteenth", 15, join(Keys("g15\r"), {k('2'), kDown}), 0, 14},
      {"16 users: right from row 5 shows page two on its one row", 16, join(times(5, k('2')), {k('6')}), 15, 0},
      {"16 users: left from there returns to page one, row 0", 16, join(times(5, k('2')), {k('6'), k('4')}), 0,
       0},
      {"up on the first row of page two goes to the last row of page one", 16, {k('6'), k('8')}, 0, 14},
      {"down on the last row of a full page goes to the next page", 16, join(Keys("g15\r"), {k('2')}), 15, 0},
      {"end goes to the first row of the last page", 100, {kEnd}, 90, 0},
      {"down after end stops on the last record", 100, join({kEnd}, times(12, k('2'))), 90, 9},
      {"end on a full last page", 30, {kEnd}, 15, 0},
      {"right keeps the row", 100, {k('2'), k('2'), k('6')}, 15, 2},
      {"left keeps the row", 100, {k('6'), k('2'), k('2'), k('4')}, 0, 2},
      {"home", 100, {k('6'), k('6'), k('2'), kHome}, 0, 0},
      {"right past the last record puts the cursor on row 0", 20, join(Keys("g11\r"), {k('6')}), 15, 0},
      {"right on the last page does nothing", 100, {kEnd, k('2'), k('6')}, 90, 1},
      {"left on page one does nothing", 100, {k('2'), k('4')}, 0, 1},
      {"the local cursor keys", 100, {kDown, kDown, kRight, kUp, kLeft}, 0, 1},
      {"up on record 1 does nothing", 100, {kUp}, 0, 0},
      {"a plain letter does nothing", 100, {k('x'), k('2')}, 0, 1},
      {"G works like g", 100, Keys("G50\r"), 45, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBase(NumberedUsers(c.users));
    plat::ResetScreen();
    plat::Window(1, 1, plat::kScreenCols, 23);
    Type(c.keys);
    Type({kEsc});
    ASSERT_TRUE(RunList());
    EXPECT_EQ(PageTop, c.pageTop);
    EXPECT_EQ(CursorRow, c.cursorRow);
    EXPECT_EQ(Counter(), CounterText(c.pageTop + c.cursorRow + 1));
    EXPECT_EQ(ScreenText(kFirstRow, 5, 14), NumberedAlias(c.pageTop));
  }
}

TEST_F(UserListTest, JumpPromptsAgainUntilANumberInRange) {
  WriteBase(NumberedUsers(100));
  // 0, empty, above the count, no number, negative, 65537 (not record 1), then the last.
  // Had any of them left the prompt, the keys after it would have reached the list.
  Type(Keys("g0\r\r101\rx\r-1\r65537\r100\r"));
  Type({Key('2'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop, 90);
  EXPECT_EQ(CursorRow, 9);
  EXPECT_EQ(Counter(), "  100");

  // A hexadecimal number is a number too; a base of one record accepts 1.
  Type(Keys("g$A\r"));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop + CursorRow, 9);
  WriteBase(NumberedUsers(1));
  Type(Keys("g1\r"));
  Type({Key('2'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop + CursorRow, 0);
}

TEST_F(UserListTest, SearchFindsTheFirstMatchAnywhereInTheWholeAlias) {
  std::vector<TestUser> users = NumberedUsers(30);
  users[3].handle = "Twin Peaks";
  users[20].handle = "Another Twin";
  users[22].handle = "The Incredibly Long Alias Of Doom X";  // 35 characters
  users[25].handle = "abcdefghijk only";
  WriteBase(users);
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    int record;
  };
  const Case cases[] = {
      {"beyond the 25th character, case ignored", Keys("sdoom x\r"), 22},
      {"always from the first record", Keys("g21\rstwin\r"), 3},
      {"no match leaves page and cursor", Keys("g8\rszzz\r"), 7},
      {"an empty text matches nothing", Keys("g8\rs\r"), 7},
      {"S works like s", Keys("SpeaKS\r"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type(c.keys);
    Type({kEsc});
    ASSERT_TRUE(RunList());
    EXPECT_EQ(PageTop + CursorRow, c.record);
    EXPECT_EQ(PageTop % 15, 0);
    // The search field is wiped after Enter; the counter stands there again.
    EXPECT_EQ(ScreenText(16, 67, 77), CounterText(c.record + 1) + std::string(6, ' '));
  }
  // Eleven characters at most: the twelfth is not typed. Nothing is drawn for it, so the
  // keys go into the keyboard buffer at once rather than through the typist.
  for (uint16_t k : Keys("sabcdefghijkZ\r")) plat::KbdPush(k);
  plat::KbdPush(kEsc);
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop + CursorRow, 25);

  Type(Keys("sdoom\r"));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(ScreenText(kFirstRow + 7, 5, 29), "The Incredibly Long Alias");
  EXPECT_EQ(ScreenText(kFirstRow + 7, 30, 32), " \xB3 ");
}

TEST_F(UserListTest, SearchWithEveryByteValueFromTheCaller) {
  // One alias per byte that can be searched: 32..255, lower-case letters excepted (they
  // search as upper case) and DEL (it erases, as Backspace does).
  std::vector<TestUser> users;
  std::vector<int> recordOf(256, -1);
  for (int b = 32; b < 256; ++b) {
    if ((b >= 'a' && b <= 'z') || b == 127) continue;
    recordOf[b] = static_cast<int>(users.size());
    users.push_back({std::string(1, static_cast<char>(b)), "somewhere"});
  }
  WriteBase(users);
  StartRemote();
  std::string keys;
  std::vector<std::pair<int, int>> expected{{0, 0}};
  for (int b = 0; b < 256; ++b) {
    keys += 's';
    if (b != 13) keys += static_cast<char>(b);
    keys += '\r';
    if (b < 32 || b == 127) continue;  // control bytes are not typed: an empty search
    int record = recordOf[b >= 'a' && b <= 'z' ? b - 32 : b];
    std::pair<int, int> at{record - record % 15, record % 15};
    if (at != expected.back()) expected.push_back(at);
  }
  keys += '\x1b';
  caller.Send(keys);
  std::vector<std::pair<int, int>> seen{{0, 0}};
  PageTop = 0;
  CursorRow = 0;
  Typist::Observer() = [&] {
    caller.Drain(0);  // the caller reads as the door sends
    std::pair<int, int> at{PageTop, CursorRow};
    if (at != seen.back()) seen.push_back(at);
  };
  ASSERT_TRUE(RunList());
  EXPECT_EQ(seen, expected);
}

TEST_F(UserListTest, OnlyAFreshCharacterActsAsACommand) {
  WriteBase(NumberedUsers(100));
  // After the jump LastKeyChar still holds "g": Ctrl-R and a local extended key that is no
  // navigation key read nothing new and must not reopen the prompt.
  Type(Keys("g3\r"));
  Type({kCtrlR, Key('2'), kAltC, Key('2'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop + CursorRow, 4);

  // The same from the caller: Ctrl-R and an escape sequence the reader does not know.
  StartRemote();
  caller.Send("s0005\r\x12" "2\x1b[Z2\x1b");
  Typist::Observer() = [&] { caller.Drain(0); };
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop + CursorRow, 6);
}

TEST_F(UserListTest, EscapeWithFurtherInputDoesNotLeave) {
  WriteBase(NumberedUsers(100));
  plat::KbdPush(kEsc);
  plat::KbdPush(Key('2'));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop + CursorRow, 1);
}

TEST_F(UserListTest, HigherLevelShowsTheFadingNoticeAndNothingElse) {
  std::vector<TestUser> users = NumberedUsers(20);
  users[1].level = 101;
  users[2].level = 65535;
  WriteBase(users);
  const std::string notice = "your security is lower than this guy";
  std::vector<uint8_t> fade;
  Typist::Observer() = [&] {
    if (ScreenText(22, 15, 14 + static_cast<int>(notice.size())) != notice) return;
    uint8_t a = plat::CellAttr(15, 22);
    if (fade.empty() || fade.back() != a) fade.push_back(a);
  };
  auto noticeOut = [] { return plat::CellChar(15, 22) == 'y' && plat::CellAttr(15, 22) == 0; };
  Type({Key('2'), kEnter});
  TypeWhen(kEsc, noticeOut);
  ASSERT_TRUE(RunList());
  EXPECT_EQ(fade, (std::vector<uint8_t>{0x08, 0x07, 0x0F, 0x0C, 0x04, 0x0C, 0x0F, 0x07, 0x08, 0x00}));
  EXPECT_EQ(PageTop + CursorRow, 1);
  EXPECT_EQ(ScreenText(kFirstRow, 5, 14), "Alias 0001");

  // Space opens like Enter; a key during the notice ends it at once (put out) and reaches
  // the list.
  fade.clear();
  Type({Key('2'), Key('2'), kSpace, Key('8'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(fade, (std::vector<uint8_t>{0x08, 0x00}));
  EXPECT_EQ(PageTop + CursorRow, 1);
}

TEST_F(UserListTest, EqualLevelOpensThePageAndComesBackToTheSamePlace) {
  WriteBase(NumberedUsers(100));
  bool pageShown = false;
  Typist::Observer() = [&] { pageShown = pageShown || ScreenText(5, 15, 24) == "ALIAS 0018"; };
  // The key typed while the list comes back from the page is dropped: only one "2" moves.
  Type({Key('6'), Key('2'), Key('2'), kEnter, kEnter, Key('2'), Key('2'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_TRUE(pageShown);
  EXPECT_EQ(PageTop, 15);
  EXPECT_EQ(CursorRow, 3);
  EXPECT_NE(ScreenText(1, 1, 79).find("Torvik UserList"), std::string::npos);
  EXPECT_EQ(ScreenText(kFirstRow, 5, 14), "Alias 0016");
}

TEST_F(UserListTest, DetailPageFormatsTheValues) {
  std::vector<TestUser> users(3);
  users[0] = {"lowercase lenny", "new york", 100, 999, 1000, 42, 1234567, 123456,
              PackDosDate({1997, 3, 9, 13, 45, 0})};
  users[1] = {"The Incredibly Long Alias Of Doom X", "", 10};
  users[2] = {"Evil\x1b[2J\x07Guy", "Tab\tTown\r", 10, 0, 0, 0, 1000000000, 0, 0};
  WriteBase(users);
  OpenUserBase("E:\\users.bbs", "E:\\usersext.bbs");
  struct Row {
    int row;
    std::string text;
  };
  auto show = [](uint16_t n) {
    plat::KbdPush(kEnter);
    ShowUserDetail(n);
  };

  show(0);
  for (const Row& r : std::vector<Row>{{5, "LOWERCASE LENNY"},
                                       {6, "NEW YORK"},
                                       {8, "         999"},
                                       {9, "   1.234.567"},
                                       {10, "       1.000"},
                                       {11, "     123.456"},
                                       {13, "42"},
                                       {14, "09.03.1997"}}) {
    EXPECT_EQ(ScreenText(r.row, 15, 14 + static_cast<int>(r.text.size())), r.text) << "row " << r.row;
  }
  // Each word from its own first letter; the leading blanks of a number are no word.
  EXPECT_EQ(RowAttrs(5, 15, 18), Attrs("A288"));
  EXPECT_EQ(RowAttrs(5, 25, 27), Attrs("A28"));
  EXPECT_EQ(RowAttrs(9, 18, 20), Attrs("A28"));
  EXPECT_EQ(RowAttrs(14, 15, 17), Attrs("A28"));

  show(1);
  EXPECT_EQ(ScreenText(5, 15, 49), "THE INCREDIBLY LONG ALIAS OF DOOM X");
  EXPECT_EQ(ScreenText(8, 15, 26), "           0");
  EXPECT_EQ(ScreenText(14, 15, 24), "00.00.1980");

  // Control bytes of the user base reach nobody's screen as controls.
  show(2);
  EXPECT_EQ(ScreenText(5, 15, 26), "EVIL [2J GUY");
  EXPECT_EQ(ScreenText(6, 15, 23), "TAB TOWN ");
  EXPECT_EQ(ScreenText(9, 15, 27), "1.000.000.000");  // grouped and shown whole
  EXPECT_NE(plat::CellChar(1, 1), ' ');             // the page was not cleared by the alias
  CloseUserBase();
}

TEST_F(UserListTest, OddUserBases) {
  // A partial record at the end does not count.
  std::vector<unsigned char> bytes;
  for (const TestUser& u : NumberedUsers(3)) {
    UsersRecord r = UserImage(u);
    bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
  }
  bytes.resize(bytes.size() + 50, 'Z');
  WriteBytes(dir / "USERS.BBS", bytes);
  {
    std::vector<unsigned char> ext;
    for (const TestUser& u : NumberedUsers(3)) {
      UsersExtRecord x = ExtImage(u);
      ext.insert(ext.end(), x.bytes.begin(), x.bytes.end());
    }
    WriteBytes(dir / "USERSEXT.BBS", ext);
  }
  Type({kEnd, Key('2'), Key('2'), Key('2'), Key('2'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(LastIndex, 2);
  EXPECT_EQ(PageTop + CursorRow, 2);
  EXPECT_EQ(ScreenText(kFirstRow + 3, 5, 29), std::string(25, ' '));

  // USERSEXT.BBS shorter than USERS.BBS: the missing records read as zero.
  WriteBase(NumberedUsers(20), 5);
  Type(Keys("g11\r"));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(ScreenText(kFirstRow + 4, 33, 41), "City 0005");
  EXPECT_EQ(ScreenText(kFirstRow + 5, 5, 14), "Alias 0006");
  EXPECT_EQ(ScreenText(kFirstRow + 5, 33, 57), std::string(25, ' '));
  OpenUserBase("E:\\users.bbs", "E:\\usersext.bbs");
  plat::KbdPush(kEnter);
  ShowUserDetail(10);
  EXPECT_EQ(ScreenText(5, 15, 24), "ALIAS 0011");
  EXPECT_EQ(ScreenText(10, 15, 26), "           0");
  EXPECT_EQ(ScreenText(14, 15, 24), "00.00.1980");
  CloseUserBase();
}

TEST_F(UserListTest, RecordsOfAll255AndAllZeroBytes) {
  WriteBytes(dir / "USERS.BBS", std::vector<unsigned char>(2 * 128, 0xFF));
  WriteBytes(dir / "USERSEXT.BBS", std::vector<unsigned char>(2 * 320, 0xFF));
  auto noticeOut = [] { return plat::CellChar(15, 22) == 'y' && plat::CellAttr(15, 22) == 0; };
  Type({kEnter});  // level 65535: refused
  TypeWhen(kEsc, noticeOut);
  ASSERT_TRUE(RunList());
  EXPECT_EQ(ScreenText(kFirstRow, 5, 57), std::string(25, '\xFF') + " \xB3 " + std::string(25, '\xFF'));
  OpenUserBase("E:\\users.bbs", "E:\\usersext.bbs");
  plat::KbdPush(kEnter);
  ShowUserDetail(1);
  EXPECT_EQ(ScreenText(5, 15, 49), std::string(35, '\xFF'));
  EXPECT_EQ(ScreenText(8, 15, 26), "      65.535");
  EXPECT_EQ(ScreenText(9, 15, 26), "          -1");
  EXPECT_EQ(ScreenText(13, 15, 19), "65535");
  EXPECT_EQ(ScreenText(14, 15, 24), "31.15.2107");
  CloseUserBase();

  WriteBytes(dir / "USERS.BBS", std::vector<unsigned char>(2 * 128, 0));
  WriteBytes(dir / "USERSEXT.BBS", std::vector<unsigned char>(2 * 320, 0));
  bool pageShown = false;
  Typist::Observer() = [&] { pageShown = pageShown || ScreenText(14, 15, 24) == "00.00.1980"; };
  // Level 0 opens; the key typed while the list comes back is dropped.
  Type({Key('2'), kEnter, kEnter, Key('8'), kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_TRUE(pageShown);
  EXPECT_EQ(PageTop + CursorRow, 1);
  EXPECT_EQ(ScreenText(kFirstRow, 5, 57), std::string(25, ' ') + " \xB3 " + std::string(25, ' '));
}

TEST_F(UserListTest, MissingOrEmptyUserBaseReturnsAtOnce) {
  struct Case {
    const char* name;
    int usersBytes;  // -1: no file
    int extBytes;
  };
  const Case cases[] = {
      {"no USERS.BBS", -1, 320},
      {"no USERSEXT.BBS", 128, -1},
      {"empty USERS.BBS", 0, 320},
      {"USERS.BBS without a whole record", 127, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir / "USERS.BBS").c_str());
    std::remove((dir / "USERSEXT.BBS").c_str());
    if (c.usersBytes >= 0) WriteBytes(dir / "USERS.BBS", std::vector<unsigned char>(c.usersBytes, 'a'));
    if (c.extBytes >= 0) WriteBytes(dir / "USERSEXT.BBS", std::vector<unsigned char>(c.extBytes, 'a'));
    plat::ResetScreen();
    plat::WriteText("leftover");
    ASSERT_TRUE(RunList());  // no key needed
    EXPECT_EQ(ScreenText(1, 1, 80), std::string(80, ' '));
  }
  std::string log = ReadText(dir / "TKLOG.1");
  size_t starts = 0;
  for (size_t at = log.find("[TKUL] start"); at != std::string::npos; at = log.find("[TKUL] start", at + 1)) ++starts;
  EXPECT_EQ(starts, 4u);
}

TEST_F(UserListTest, MissingOrOversizedListScreenDrawsTheListWithoutFrame) {
  WriteBase(NumberedUsers(5));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  ASSERT_NE(plat::CellChar(2, 2), ' ') << "TKUL.ANS draws a frame at row 2";

  for (bool oversized : {false, true}) {
    SCOPED_TRACE(oversized ? "TKUL.ANS of 64001 bytes" : "no TKUL.ANS");
    testing_support::TempDir screens;
    if (oversized) WriteBytes(screens / "TKUL.ANS", std::vector<unsigned char>(64001, 'X'));
    ScreenDir = plat::DosFormOfHostPath(screens.path()) + "\\";
    plat::ResetScreen();
    Type({kEsc});
    ASSERT_TRUE(RunList());
    EXPECT_EQ(plat::CellChar(2, 2), ' ');
    EXPECT_EQ(plat::CellChar(70, 10), ' ');
    EXPECT_NE(ScreenText(1, 1, 79).find("Torvik UserList"), std::string::npos);
    EXPECT_EQ(ScreenText(kFirstRow, 5, 14), "Alias 0001");
  }
}

TEST_F(UserListTest, MoreThan65535RecordsListsTheFirst65535) {
  std::vector<TestUser> users(65537, TestUser{"Someone", "", 10});
  users[65535].handle = "Beyond The Limit";
  users[65534].handle = "The Last Listed";
  WriteBase(users, 0);  // no extension records at all
  Type(Keys("g65536\r65535\r"));
  Type({Key('2'), Key('6')});
  Type(Keys("sbeyond\r"));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(LastIndex, 65534);
  EXPECT_EQ(PageTop, 65520);
  EXPECT_EQ(CursorRow, 14);
  EXPECT_EQ(Counter(), "65535");
  EXPECT_EQ(ScreenText(kFirstRow + 14, 5, 19), "The Last Listed");

  Type({kEnd, kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(PageTop, 65520);
  EXPECT_EQ(CursorRow, 0);
}

}  // namespace
