// The user's page shows every counter whole, and a user base that changes while the list
// runs (a packer shrinks it, the BBS updates a record) is read as it is now.
#include <sys/stat.h>
#include <unistd.h>

#include "user_list_fixture.h"
#include "userlist/user_base.h"
#include "userlist/user_detail.h"

namespace userlist_test {
namespace {

constexpr int kFirstRow = 5;  // screen row of the page's first row

TEST_F(UserListTest, CountersAreShownWholeWithTheSignBeforeTheGroups) {
  struct Case {
    int32_t value;
    std::string shown;  // from column 15
  } cases[] = {
      {0, "           0"},
      {999, "         999"},
      {-123, "        -123"},
      {-1234, "      -1.234"},
      {-999999, "    -999.999"},
      {123456789, " 123.456.789"},
      {1000000000, "1.000.000.000"},
      {2147483647, "2.147.483.647"},
      {-2147483647 - 1, "-2.147.483.648"},
  };
  for (const Case& c : cases) {
    TestUser u{"Counter", "Town"};
    u.downloadK = c.value;
    u.uploadK = c.value;
    WriteBase({u});
    OpenUserBase("E:\\users.bbs", "E:\\usersext.bbs");
    plat::ResetScreen();
    plat::KbdPush(kEnter);
    ShowUserDetail(0);
    CloseUserBase();
    int last = 14 + static_cast<int>(c.shown.size());
    for (int row : {9, 11}) {
      EXPECT_EQ(ScreenText(row, 15, last), c.shown) << c.value << " row " << row;
      EXPECT_EQ(plat::CellChar(last + 1, row), ' ') << c.value << " row " << row;
    }
  }
}

TEST_F(UserListTest, ABaseThatShrinksWhileTheListRunsShowsBlankRows) {
  WriteBase(NumberedUsers(40));
  auto shrink = [this] {
    if (Counter() != "    1") return false;  // the first page is up
    truncate((dir / "USERS.BBS").c_str(), 10 * 128 + 50);
    truncate((dir / "USERSEXT.BBS").c_str(), 8 * 320);
    return true;
  };
  bool blankPage = false, zeroDetail = false, searchedNothing = false;
  Typist::Observer() = [&] {
    searchedNothing = searchedNothing || ScreenText(16, 67, 69) == "zzz";
    blankPage = blankPage || (PageTop == 15 && ScreenText(kFirstRow, 5, 57) == std::string(25, ' ') + " \xB3 " + std::string(25, ' '));
    zeroDetail = zeroDetail || ScreenText(14, 15, 24) == "00.00.1980";
  };
  // The packer runs while the first page is shown; the caller pages on, opens a record
  // that is gone (level 0: it opens) and searches the whole base.
  TypeWhen(kRight, shrink);
  Type({kEnter, kEnter});
  // Keys typed while the page is shown are dropped: the search waits for the list. A
  // search for nothing there reads on through the records that are gone; then one finds
  // record 0.
  TypeWhen(Key('s'), [] { return Counter() == "   16"; });
  Type(Keys("zzz\r"));
  TypeWhen(Key('s'), [] { return Counter() == "   16"; });
  Type(Keys("alias\r"));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_TRUE(blankPage);
  EXPECT_TRUE(zeroDetail);
  EXPECT_TRUE(searchedNothing);
  EXPECT_EQ(LastIndex, 39);
  // The search found record 0, the first that still holds its alias.
  EXPECT_EQ(PageTop + CursorRow, 0);
  EXPECT_EQ(ScreenText(kFirstRow + 7, 33, 41), "City 0008");
  EXPECT_EQ(ScreenText(kFirstRow + 8, 33, 57), std::string(25, ' '));
}

TEST_F(UserListTest, ARecordChangedWhileTheListRunsIsShownAsItIsNow) {
  WriteBase(NumberedUsers(40));
  auto rename = [this] {
    if (PageTop != 0 || Counter() != "    1") return false;  // back on page 1
    std::vector<TestUser> users = NumberedUsers(40);
    users[16].handle = "Renamed Meanwhile";
    users[16].city = "Moved Meanwhile";
    WriteBase(users);
    return true;
  };
  // Page 2 is drawn, page 1 again, the record changes, page 2 once more; then a search
  // finds the new alias.
  Type({kRight, kLeft});
  TypeWhen(kRight, rename);
  Type(Keys("smeanwhile\r"));
  Type({kEsc});
  ASSERT_TRUE(RunList());
  EXPECT_EQ(ScreenText(kFirstRow + 1, 5, 21), "Renamed Meanwhile");
  EXPECT_EQ(ScreenText(kFirstRow + 1, 33, 47), "Moved Meanwhile");
  EXPECT_EQ(PageTop + CursorRow, 16);
}

}  // namespace
}  // namespace userlist_test
