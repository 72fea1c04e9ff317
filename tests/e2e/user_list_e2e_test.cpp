// The real door with a remote caller on a socketpair: the list as the caller's terminal
// shows it, the keys across page ends, jump, search, the detail page, and the ways the
// session ends while the list waits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "door_process.h"
#include "sample_system.h"
#include "startup/session.h"
#include "userlist/user_records.h"

using namespace testing_support;

namespace {

constexpr int kWaitMs = 15000;
constexpr char kCounterAt[] = "\x1b[16;67H";
constexpr char kJumpField[] = "\x1b[16;67H\x1b[37;1m\xF9\xF9\xF9\xF9\xF9\x1b[5D";

std::string Utf8Of(std::string_view cp437) { return Cp437ToUtf8(cp437); }

std::string Cells(const TermView& v, int row, int c1, int c2) { return v.Cells(row, c1, c2); }

std::string Pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// Thousands grouped by ".", right-aligned in 12 columns.
std::string Grouped(long value) {
  std::string s = std::to_string(value);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ".");
  return std::string(s.size() < 12 ? 12 - s.size() : 0, ' ') + s;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

size_t Count(const std::string& s, const std::string& needle, size_t from = 0) {
  size_t n = 0;
  for (size_t at = s.find(needle, from); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
  return n;
}

// The sample system with the list running for a remote caller.
class ListSession {
 public:
  // screensBesideProgram: no PATH.ANS in the control file, so the door takes its screens
  // from its own directory (where the build installs them).
  bool Start(int users, const std::string& extra = "", const std::string& faketime = "",
             bool screensBesideProgram = false) {
    std::string args = "--users " + std::to_string(users) + " --exitinfo 1 --baud 38400 --comport 1 --security 100 " +
                       (screensBesideProgram ? "" : "--screens " SOURCE_DIR "/screens ") + extra;
    if (!MakeSample(dir.path(), args)) return false;
    ReadBase();
    DoorOptions o;
    o.cwd = dir.path();
    o.env = {{"EZY", dir.path()}};
    o.caller = CallerLine::Socket;
    o.faketime = faketime;
    return door.Start(o);
  }

  // The first page is up: frame, header bar, fifteen rows, marks and counter.
  bool WaitList() {
    return door.WaitCaller([](const std::string& s) { return s.find(std::string(kCounterAt) + "    1") != std::string::npos; },
                           kWaitMs);
  }

  // Sends keys and waits for the counter the list draws after its reaction; the record
  // (0-based) it shows, or -1 when none came.
  int Press(std::string_view keys) {
    size_t mark = door.CallerBytes().size();
    door.SendCaller(keys);
    int record = -1;
    door.WaitCaller(
        [&](const std::string& s) {
          for (size_t at = s.find(kCounterAt, mark); at != std::string::npos; at = s.find(kCounterAt, at + 1)) {
            std::string digits = s.substr(at + 8, 5);
            if (digits.size() < 5 || digits.find_first_not_of(" 0123456789") != std::string::npos) continue;
            record = std::stoi(digits) - 1;
            return true;
          }
          return false;
        },
        kWaitMs);
    return record;
  }

  // The marks stand on the record's row, light red, and the page holds its alias.
  void ExpectCursorOn(int record) {
    TermView& v = door.CallerScreen();
    int row = record % 15 + 5;
    EXPECT_EQ(Cells(v, row, 4, 4), "[") << "record " << record;
    EXPECT_EQ(Cells(v, row, 58, 58), "]") << "record " << record;
    EXPECT_EQ(v.Cell(4, row).fg, 12);
    EXPECT_EQ(Cells(v, row, 5, 29), Utf8Of(Pad(handles[record], 25))) << "record " << record;
  }

  void ReadBase() {
    auto users = ReadBytes(dir / "USERS.BBS");
    auto ext = ReadBytes(dir / "USERSEXT.BBS");
    handles.clear();
    for (size_t n = 0; (n + 1) * 128 <= users.size(); ++n) {
      UsersRecord u;
      UsersExtRecord x;
      std::copy_n(users.begin() + static_cast<long>(n * 128), 128, u.bytes.begin());
      std::copy_n(ext.begin() + static_cast<long>(n * 320), 320, x.bytes.begin());
      handles.push_back(u.Get(UsersField::Handle));
      cities.push_back(x.Get(UsersExtField::Location));
      levels.push_back(u.Get(UsersField::SecurityLevel));
      exts.push_back(x);
    }
  }

  SessionRecordImage ExitInfoFile() {
    SessionRecordImage rec;
    auto bytes = ReadBytes(dir / "exitinfo.1");
    std::copy_n(bytes.begin(), std::min(bytes.size(), rec.bytes.size()), rec.bytes.begin());
    return rec;
  }

  TempDir dir;
  DoorProcess door;
  std::vector<std::string> handles, cities;
  std::vector<uint16_t> levels;
  std::vector<UsersExtRecord> exts;
};

TEST(UserListE2E, CallerSeesTheListPageAndLeavesWithEscape) {
  ListSession s;
  ASSERT_TRUE(s.Start(100, "", "", true));
  ASSERT_TRUE(s.WaitList()) << s.door.CallerScreen().ScreenText();
  TermView& v = s.door.CallerScreen();
  std::string bar = "\xDB\xB2\xB1\xB0" + std::string(14, ' ') + "[ Torvik UserList (c) 2026 vurirud team  ]" +
                    std::string(15, ' ') + "\xB0\xB1\xB2\xDB";
  EXPECT_EQ(Cells(v, 1, 1, 79), Utf8Of(bar));
  EXPECT_EQ(v.Cell(21, 1).fg, 0);
  EXPECT_EQ(v.Cell(21, 1).bg, 7);
  for (int i = 0; i < 15; ++i) {
    int row = i + 5;
    EXPECT_EQ(Cells(v, row, 5, 57), Utf8Of(Pad(s.handles[i].substr(0, 25), 25) + " \xB3 " + Pad(s.cities[i].substr(0, 25), 25)))
        << "row " << row;
    EXPECT_EQ(v.Cell(5, row).fg, 10) << "row " << row;
    EXPECT_EQ(v.Cell(6, row).fg, 2) << "row " << row;
    EXPECT_EQ(v.Cell(7, row).fg, 8) << "row " << row;
    EXPECT_EQ(v.Cell(31, row).fg, 8) << "row " << row;
    EXPECT_EQ(v.Cell(33, row).fg, 10) << "row " << row;
    EXPECT_EQ(v.Cell(34, row).fg, 2) << "row " << row;
  }
  s.ExpectCursorOn(0);
  EXPECT_EQ(Cells(v, 16, 67, 71), "    1");
  EXPECT_EQ(v.Cell(71, 16).fg, 7);
  // The frame is the screen file beside the program, as it draws on a terminal.
  TermView frame;
  frame.FeedCp437(ReadText(BUILD_DIR "/TKUL.ANS"));
  for (int row : {2, 3, 4, 20, 21, 23}) EXPECT_EQ(v.RowText(row), frame.RowText(row)) << "row " << row;
  for (int row = 5; row <= 19; ++row) {
    if (row == 16) continue;  // the counter's row
    EXPECT_EQ(Cells(v, row, 60, 80), frame.Cells(row, 60, 80)) << "row " << row;
  }

  // Escape alone leaves: the closing banner, the drop file back, exit code 0.
  s.door.SendCaller("\x1b");
  EXPECT_TRUE(s.door.WaitCallerText("ZADIDIVORAZI version 0.20", kWaitMs));
  EXPECT_EQ(s.door.Wait(kWaitMs), 0);
  SessionRecordImage rec = s.ExitInfoFile();
  int32_t timeOn = rec.Get(ExitInfo::TimeOn);
  EXPECT_GE(timeOn, 0);
  EXPECT_LE(timeOn, 2);
  EXPECT_EQ(rec.Get(ExitInfo::TimeLeft), 60 - timeOn);
  EXPECT_EQ(rec.Get(ExitInfo::Handle), "Sample Caller");
  std::string log = ReadText(s.dir / "TKLOG.1");
  EXPECT_NE(log.find("[TKUL] start"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
}

TEST(UserListE2E, KeysAcrossPageEnds) {
  struct Step {
    const char* keys;
    int record;
  };
  struct Base {
    int users;
    std::vector<Step> steps;
  };
  const Base bases[] = {
      {1, {{"2", 0}, {"8", 0}, {"6", 0}, {"4", 0}, {"\x1b[B", 0}, {"\x1b[A", 0}, {"\x1b[K", 0}, {"\x1b[H", 0}}},
      {15, {{"6", 0}, {"\x1b[C", 0}, {"g15\r", 14}, {"2", 14}, {"\x1b[B", 14}, {"8", 13}, {"\x1b[K", 0}, {"\x1b[D", 0}}},
      {16,
       {{"2", 1}, {"2", 2}, {"2", 3}, {"2", 4}, {"2", 5}, {"6", 15}, {"4", 0}, {"\x1b[C", 15}, {"8", 14},
        {"2", 15}, {"2", 15}, {"\x1b[K", 15}, {"\x1b[H", 0}, {"\x1b[K", 15}}},
      {100,
       {{"2", 1}, {"8", 0}, {"\x1b[B", 1}, {"\x1b[A", 0}, {"6", 15}, {"\x1b[B", 16}, {"4", 1}, {"\x1b[K", 90},
        {"\x1b[D", 75}, {"\x1b[C", 90}, {"6", 90}, {"\x1b[H", 0}, {"8", 0}}},
  };
  for (const Base& b : bases) {
    SCOPED_TRACE(std::to_string(b.users) + " users");
    ListSession s;
    ASSERT_TRUE(s.Start(b.users));
    ASSERT_TRUE(s.WaitList());
    for (const Step& step : b.steps) {
      SCOPED_TRACE(std::string("keys ") + (step.keys[0] == 27 ? "ESC" + std::string(step.keys + 1) : step.keys));
      ASSERT_EQ(s.Press(step.keys), step.record);
      s.ExpectCursorOn(step.record);
    }
    // Rows past the end of a short last page are blank.
    if (b.users == 16) {
      EXPECT_EQ(Cells(s.door.CallerScreen(), 6, 5, 29), std::string(25, ' '));
    }
    s.door.SendCaller("\x1b");
    EXPECT_EQ(s.door.Wait(kWaitMs), 0);
  }
}

TEST(UserListE2E, JumpAndSearch) {
  ListSession s;
  ASSERT_TRUE(s.Start(100));
  ASSERT_TRUE(s.WaitList());
  EXPECT_EQ(s.Press("g42\r"), 41);
  s.ExpectCursorOn(41);

  // 0 and a number above the count ask again; the field is drawn anew each time.
  size_t mark = s.door.CallerBytes().size();
  EXPECT_EQ(s.Press("g0\r101\r7\r"), 6);
  EXPECT_EQ(Count(s.door.CallerBytes(), kJumpField, mark), 3u);
  s.ExpectCursorOn(6);

  // A piece of a long alias beyond its 25th character.
  int target = -1;
  for (size_t n = 0; n < s.handles.size() && target < 0; ++n)
    if (s.handles[n].size() > 30) target = static_cast<int>(n);
  ASSERT_GE(target, 0);
  std::string piece = s.handles[target].substr(27);
  int expected = -1;
  for (size_t n = 0; n < s.handles.size() && expected < 0; ++n)
    if (Upper(s.handles[n]).find(Upper(piece)) != std::string::npos) expected = static_cast<int>(n);
  EXPECT_EQ(s.Press("s" + piece + "\r"), expected) << piece;
  s.ExpectCursorOn(expected);
  s.door.SendCaller("\x1b");
  EXPECT_EQ(s.door.Wait(kWaitMs), 0);
}

TEST(UserListE2E, OpeningUsersBySecurityLevel) {
  ListSession s;
  ASSERT_TRUE(s.Start(100));
  ASSERT_TRUE(s.WaitList());
  int higher = -1, equal = -1;
  for (size_t n = 0; n < s.levels.size(); ++n) {
    if (higher < 0 && s.levels[n] > 100) higher = static_cast<int>(n);
    if (equal < 0 && s.levels[n] == 100) equal = static_cast<int>(n);
  }
  ASSERT_GE(higher, 0);
  ASSERT_GE(equal, 0);

  // A higher level: the notice fades in and out at row 22 and the list stays.
  ASSERT_EQ(s.Press("g" + std::to_string(higher + 1) + "\r"), higher);
  const std::string notice = "your security is lower than this guy";
  size_t mark = s.door.CallerBytes().size();
  EXPECT_EQ(s.Press("\r"), higher);
  EXPECT_EQ(Count(s.door.CallerBytes(), notice, mark), 11u);
  TermView& v = s.door.CallerScreen();
  EXPECT_EQ(Cells(v, 22, 15, 14 + static_cast<int>(notice.size())), notice);
  EXPECT_EQ(v.Cell(15, 22).fg, 0);  // put out at the end
  s.ExpectCursorOn(higher);

  // An equal level: the detail page with its grouped numbers and date.
  ASSERT_EQ(s.Press("g" + std::to_string(equal + 1) + "\r"), equal);
  s.door.SendCaller("\r");
  ASSERT_TRUE(s.door.WaitCallerText("r0ck enter", kWaitMs));
  // The page as it stood before the prompt first covered part of it.
  std::string bytes = s.door.CallerBytes();
  TermView page;
  page.FeedCp437(std::string_view(bytes).substr(0, bytes.find("\x1b[0;31m(\x1b[1mr0ck enter")));
  const UsersExtRecord& x = s.exts[equal];
  uint32_t packed = x.Get(UsersExtField::LastCall);
  unsigned date = packed >> 16;
  char when[16];
  std::snprintf(when, sizeof when, "%02u.%02u.%u", date & 31, (date >> 5) & 15, 1980 + (date >> 9));
  EXPECT_EQ(Cells(page, 5, 15, 14 + static_cast<int>(s.handles[equal].size())), Utf8Of(Upper(s.handles[equal])));
  EXPECT_EQ(Cells(page, 8, 15, 26), Grouped(x.Get(UsersExtField::Downloads)));
  EXPECT_EQ(Cells(page, 9, 15, 26), Grouped(x.Get(UsersExtField::DownloadK)));
  EXPECT_EQ(Cells(page, 11, 15, 26), Grouped(x.Get(UsersExtField::UploadK)));
  EXPECT_EQ(Cells(page, 14, 15, 24), when);
  EXPECT_EQ(page.Cell(15, 5).fg, 10);
  EXPECT_EQ(page.Cell(16, 5).fg, 2);

  // Keys other than Enter do not leave; Enter returns to the same place.
  EXPECT_EQ(s.Press("x2\r"), equal);
  s.ExpectCursorOn(equal);
  EXPECT_TRUE(v.Contains("Torvik UserList"));
  int next = equal + 1 < static_cast<int>(s.handles.size()) ? equal + 1 : equal - 1;
  EXPECT_EQ(s.Press(next > equal ? "2" : "8"), next);
  s.door.SendCaller("\x1b");
  EXPECT_EQ(s.door.Wait(kWaitMs), 0);
}



TEST(UserListE2E, DroppedCarrierWhileTheListWaits) {
  ListSession s;
  ASSERT_TRUE(s.Start(20));
  ASSERT_TRUE(s.WaitList());
  s.door.CloseCaller();
  EXPECT_EQ(s.door.Wait(kWaitMs), 0);
  std::string log = ReadText(s.dir / "TKLOG.1");
  size_t dropped = log.find("[SYS] user dropped carrier");
  EXPECT_NE(dropped, std::string::npos) << log;
  EXPECT_NE(log.find("Closing Session", dropped), std::string::npos) << log;
  EXPECT_EQ(s.ExitInfoFile().Get(ExitInfo::CarrierDrops), 1);
}

}  // namespace
