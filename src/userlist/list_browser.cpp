// The list works on the user base files directly: a page costs one positioning and fifteen
// reads of each file; a cursor move reads nothing and redraws only the marks and counter.
#include "userlist/list_browser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "door/ansi.h"
#include "door/line_editor.h"
#include "door/output.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "services/session_log.h"
#include "startup/session.h"
#include "userlist/user_base.h"
#include "userlist/user_detail.h"
#include "util/files.h"
#include "util/strings.h"

uint16_t LastIndex = 0;
uint16_t PageTop = 0;
uint8_t CursorRow = 0;
std::array<ListRow, kPageRows> ListRows;

namespace {

// The author notice inside the header bar fills exactly 23 columns.
constexpr std::string_view kAuthorNotice = "(c) 2026 vurirud team  ";
static_assert(kAuthorNotice.size() == 23);

std::string MakeHeaderBar() {
  std::string bar = "\x1b[0;1;30;47m\xDB\xB2\xB1\xB0";
  bar += std::string(14, ' ');
  bar += "\x1b[37m[ ";
  bar += "\x1b[0;30;47mTorvik UserList ";
  bar += kAuthorNotice;
  bar += "\x1b[1;37m]";
  bar += std::string(15, ' ');
  bar += "\x1b[30m\xB0\xB1\xB2\xDB\x1b[40m";
  return bar;
}

// Screen places.
constexpr uint8_t kFirstListRow = 5;  // page row r is on screen row r + 5
constexpr uint8_t kAliasCol = 5;
constexpr uint8_t kLeftMarkCol = 4;
constexpr uint8_t kRightMarkCol = 58;
constexpr uint8_t kCounterCol = 67;
constexpr uint8_t kCounterRow = 16;
constexpr uint8_t kNoticeCol = 15;
constexpr uint8_t kNoticeRow = 22;
constexpr uint8_t kFieldWidth = 25;

constexpr uint8_t kListColour = 2;  // green: light green first letter, green second, grey rest
constexpr uint32_t kMaxListed = 65535;

// FlashNotice's colour per step; -1 keeps the previous step's colour.
constexpr std::array<int8_t, 11> kFlashSteps{8, 7, 15, 12, 4, -1, 12, 15, 7, 8, 0};

std::string ScreenFile(const char* name) { return ScreenDir + name; }

void SendListScreen() {
  SendFile(ScreenFile("TKUL.ANS"));
  CursorTo(1, 1);
  SendText(HeaderBar);
}

uint8_t ScreenRowOf(int pageRow) { return static_cast<uint8_t>(pageRow + kFirstListRow); }

void DrawMarks() {
  SetColor(12, 0);
  CursorTo(kLeftMarkCol, ScreenRowOf(CursorRow));
  SendText("[");
  CursorTo(kRightMarkCol, ScreenRowOf(CursorRow));
  SendText("]");
}

void EraseMarks() {
  OutputGather gather;
  CursorTo(kLeftMarkCol, ScreenRowOf(CursorRow));
  SendText(" ");
  CursorTo(kRightMarkCol, ScreenRowOf(CursorRow));
  SendText(" ");
}

void DrawCounter() {
  SetColor(7, 0);
  CursorTo(kCounterCol, kCounterRow);
  SendText(FormatField(IntToStr(PageTop + CursorRow + 1), 5, AlignRight));
}

// Puts the cursor on record n (n <= LastIndex) and shows its page.
void GoToRecord(uint32_t n) {
  CursorRow = static_cast<uint8_t>(n % kPageRows);
  PageTop = static_cast<uint16_t>(n - CursorRow);
  DrawListPage();
}

uint16_t Current() { return static_cast<uint16_t>(PageTop + CursorRow); }

void CursorUp() {
  if (Current() == 0) return;
  if (CursorRow == 0) {
    PageTop = static_cast<uint16_t>(PageTop - kPageRows);
    CursorRow = kPageRows - 1;
    DrawListPage();
  } else {
    --CursorRow;
  }
}

void CursorDown() {
  if (Current() == LastIndex) return;
  if (CursorRow == kPageRows - 1) {
    PageTop = static_cast<uint16_t>(PageTop + kPageRows);
    CursorRow = 0;
    DrawListPage();
  } else {
    ++CursorRow;
  }
}

void NextPage() {
  if (PageTop + (kPageRows - 1) >= LastIndex) return;
  PageTop = static_cast<uint16_t>(PageTop + kPageRows);
  if (PageTop + CursorRow > LastIndex) CursorRow = 0;
  DrawListPage();
}

void PreviousPage() {
  if (PageTop == 0) return;
  PageTop = static_cast<uint16_t>(PageTop - kPageRows);
  DrawListPage();
}

void FirstPage() {
  PageTop = 0;
  CursorRow = 0;
  DrawListPage();
}

// The cursor goes to the first row of the last page, not to the last record.
void LastPage() {
  PageTop = static_cast<uint16_t>((LastIndex / kPageRows) * kPageRows);
  CursorRow = 0;
  DrawListPage();
}

// The prompt can only be left with a number from 1 to the number of records. The number is
// compared as typed (not cut to 16 bits), so 65537 is too large rather than record 1.
void JumpToNumber() {
  for (;;) {
    CursorTo(kCounterCol, kCounterRow);
    std::string text = EditLine("", 5, kEditNumber);
    int64_t n = static_cast<int64_t>(StrToInt(text)) - 1;
    if (n >= 0 && n <= LastIndex) {
      GoToRecord(static_cast<uint32_t>(n));
      return;
    }
  }
}

void OpenUser() {
  uint16_t callerLevel = SessionRecord.Get(ExitInfo::SecurityLevel);
  if (ListRows[CursorRow].SecurityLevel > callerLevel) {
    CursorTo(kNoticeCol, kNoticeRow);
    FlashNotice("your security is lower than this guy", 100);
    return;
  }
  ShowUserDetail(Current());
  SendListScreen();
  DrawListPage();
  // Keys typed while the page was shown do not reach the list.
  FlushInput();
}

// A plain character acts only when this poll read it: Ctrl-R, an unknown sequence or a
// local extended key also give code 0 but leave the previous character behind.
void PlainKey() {
  if (!LastKeyFresh) return;
  char ch = LastKeyChar;
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  if (ch == 'G') JumpToNumber();
  if (ch == 'S') SearchUser();
}

// Each byte as the search sees it: shown (a control as a blank) and upper-cased.
constexpr std::array<char, 256> kShownUpper = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<size_t>(c)] = static_cast<char>(c < 32 ? ' ' : (c >= 'a' && c <= 'z') ? c - 32 : c);
  return table;
}();

// The bytes of an alias that can show as the search text's first character: the
// character itself, its lower-case letter, or for a blank every control byte too.
struct FirstCharFilter {
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t same = 0, lower = 0;  // the byte repeated in every lane; lower 0 when none
  bool blank = false;

  explicit FirstCharFilter(char c) {
    auto b = static_cast<uint8_t>(c);
    blank = b == ' ';
    same = kOnes * b;
    if (b >= 'A' && b <= 'Z') lower = kOnes * (b + 32u);
  }
  static bool HasZero(uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }
  // Whether one of the eight bytes of w may be such a byte (never false when one is).
  bool MayHold(uint64_t w) const {
    if (blank) return ((w - kOnes * 33) & ~w & kHighs) != 0;  // a byte below 33
    return HasZero(w ^ same) || (lower != 0 && HasZero(w ^ lower));
  }
};

// Whether the whole alias of a USERS.BBS record (up to 35 characters), as it is shown and
// upper-cased, contains text (upper case, not empty). Works on the record's bytes in
// place, eight at a time until a byte may start the text: the search looks at every record.
bool AliasContains(const uint8_t* record, std::string_view text, const FirstCharFilter& filter) {
  const uint8_t* field = record + UsersField::Handle.offset;
  size_t length = std::min<size_t>(field[0], UsersField::Handle.capacity);
  const uint8_t* alias = field + 1;
  bool candidate = false;
  // The alias's 35 bytes lie inside the 128-byte record, and so do the five words over them.
  static_assert(UsersField::Handle.offset + 1 + 40 <= UsersRecord::kSize);
  for (size_t at = 0; at < length && !candidate; at += 8) {
    uint64_t w;
    std::memcpy(&w, alias + at, sizeof w);
    candidate = filter.MayHold(w);
  }
  if (!candidate) return false;
  for (size_t i = 0; i + text.size() <= length; ++i) {
    if (kShownUpper[alias[i]] != text[0]) continue;
    size_t j = 1;
    while (j < text.size() && kShownUpper[alias[i + j]] == text[j]) ++j;
    if (j == text.size()) return true;
  }
  return false;
}

// The first record from 0 to LastIndex whose alias contains text (upper case, not empty),
// or -1 after the whole base was read.
int64_t FindAlias(std::string_view text) {
  const FirstCharFilter filter(text[0]);
  const uint32_t end = std::min(UserBaseCount(), uint32_t{LastIndex} + 1);
  SeekUsers(0);
  while (UsersPosition() < end) {
    uint32_t first = UsersPosition(), count = 0;
    const uint8_t* records = NextUsersRun(end - first, count);
    for (uint32_t i = 0; i < count; ++i)
      if (AliasContains(records + size_t{i} * UsersRecord::kSize, text, filter)) return first + i;
  }
  EndUsersScan();
  return -1;
}

}  // namespace

const std::string HeaderBar = MakeHeaderBar();

std::string ShownText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (static_cast<uint8_t>(c) < 32) c = ' ';
  }
  return shown;
}

void ListUsers() {
  LogLine("[TKUL] start");
  ClearScreen();
  std::string base = Config.Get(ConfigField::UserBasePath);
  if (!FileExists(base + "USERS.BBS") || !FileExists(base + "USERSEXT.BBS")) return;
  OpenUserBase(base + "users.bbs", base + "usersext.bbs");
  // A base without a whole record is as good as none.
  if (UserBaseCount() == 0) {
    CloseUserBase();
    return;
  }
  SendListScreen();
  LastIndex = static_cast<uint16_t>(std::min(UserBaseCount(), kMaxListed) - 1);
  PageTop = 0;
  CursorRow = 0;
  DrawListPage();
  for (;;) {
    {
      OutputGather gather;  // the bar and the counter go out together
      DrawMarks();
      DrawCounter();
    }
    WatchForInput();
    EraseMarks();
    switch (ReadNavKey()) {
      case kNavUp: CursorUp(); break;
      case kNavDown: CursorDown(); break;
      case kNavRight: NextPage(); break;
      case kNavLeft: PreviousPage(); break;
      case kNavHome: FirstPage(); break;
      case kNavEnd: LastPage(); break;
      case kNavEnter:
      case kNavSpace: OpenUser(); break;
      case kNavEscape:
        // An Escape that came with further bytes is part of something else.
        if (WatchStep()) break;
        CloseUserBase();
        return;
      case kNavNone: PlainKey(); break;
      default: break;
    }
  }
}

void DrawListPage() {
  OutputGather gather;  // a page goes out as one block
  SeekUserBase(PageTop);
  SetColor(7, 0);
  UsersRecord user;
  UsersExtRecord ext;
  int row = 0;
  for (; row < kPageRows && !UsersAtEnd(); ++row) {
    ReadUserBase(user, ext);
    ListRow& shown = ListRows[row];
    shown.Handle = ShownText(LimitStr(user.Get(UsersField::Handle), kFieldWidth));
    shown.Location = ShownText(LimitStr(ext.Get(UsersExtField::Location), kFieldWidth));
    shown.SecurityLevel = user.Get(UsersField::SecurityLevel);
    CursorTo(kAliasCol, ScreenRowOf(row));
    PaintField(PadRight(shown.Handle, kFieldWidth), 1, kListColour);
    SendText("\x1b[1;30m \xB3 ");
    PaintField(PadRight(shown.Location, kFieldWidth), 1, kListColour);
  }
  SendText("\x1b[1;30m");
  // Rows past the end of the user base: no row of the previous page may remain.
  static const std::string kBlankRow = std::string(kFieldWidth, ' ') + " \xB3 " + std::string(kFieldWidth, ' ');
  for (; row < kPageRows; ++row) {
    CursorTo(kAliasCol, ScreenRowOf(row));
    SendText(kBlankRow);
  }
}

void SearchUser() {
  CursorTo(kCounterCol, kCounterRow);
  std::string text = UpperStr(EditLine("", 11, kEditSearch));
  // An empty text matches nothing: page and cursor stay.
  if (text.empty()) return;
  int64_t found = FindAlias(text);
  if (found >= 0) GoToRecord(static_cast<uint32_t>(found));
}

void PaintField(std::string_view text, uint8_t mode, uint8_t colour) {
  if (text.empty()) return;
  if (mode == 0) {
    std::string t(text);
    // Per word: the first character of each word bright, the second plain, the rest grey.
    if (colour < 128) {
      t = UpperStr(t);
    } else {
      colour = static_cast<uint8_t>(colour - 128);
    }
    SendText("\x1b[0m");
    int inWord = 0;
    for (char ch : t) {
      if (ch == ' ') {
        inWord = 0;
      } else {
        if (inWord == 0) SetColor(static_cast<uint8_t>(colour + 8), 0);
        if (inWord == 1) SetColor(colour, 0);
        if (inWord == 2) SetColor(8, 0);
        ++inWord;
      }
      SendText(std::string_view(&ch, 1));
    }
    return;
  }
  // Per field: from the first non-blank; a field whose only non-blank is its last
  // character (or that has none) is painted from its start.
  std::string upper;
  std::string_view t = text;
  if (colour >= 128) {
    colour = static_cast<uint8_t>(colour - 128);
    upper = UpperStr(text);
    t = upper;
  }
  size_t p = 0;
  while (p + 1 < t.size() && t[p] == ' ') ++p;
  if (p + 1 == t.size()) p = 0;
  SendText("\x1b[0m");
  SendText(t.substr(0, p));  // the blanks before the first non-blank
  SetColor(static_cast<uint8_t>(colour + 8), 0);
  SendText(t.substr(p, 1));
  if (p + 1 < t.size()) {
    SetColor(colour, 0);
    SendText(t.substr(p + 1, 1));
  }
  if (p + 2 < t.size()) {
    SetColor(8, 0);
    SendText(t.substr(p + 2));
  }
}

// The fade stops early when input arrives and leaves the key to the list's reader; the
// notice is then put out at once, as the last step would.
void FlashNotice(std::string_view text, uint8_t delayMs) {
  uint8_t x = plat::WhereX();
  bool last = false;
  for (size_t step = 0; step < kFlashSteps.size(); ++step) {
    last = step + 1 == kFlashSteps.size();
    if (kFlashSteps[step] >= 0) SetColor(static_cast<uint8_t>(kFlashSteps[step]), 0);
    CursorTo(x, plat::WhereY());
    SendText(text);
    int64_t deadline = plat::MonotonicMs() + delayMs;
    for (int64_t left = delayMs; left > 0; left = deadline - plat::MonotonicMs()) {
      if (WatchStep()) {
        if (!last) {
          SetColor(kFlashSteps.back(), 0);
          CursorTo(x, plat::WhereY());
          SendText(text);
        }
        return;
      }
      plat::WaitForInput(static_cast<int>(left));
    }
  }
}
