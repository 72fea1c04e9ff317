#include "sysop/status_bar.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/dos/environment.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "util/clock.h"
#include "util/local_write.h"
#include "util/record_image.h"
#include "util/strings.h"

uint8_t StatusPage = 0;

namespace {

// The bar's colours: black text on light grey; 16 is blinking black, 136 blinking dark grey.
constexpr uint8_t kBarText = 0;
constexpr uint8_t kBarBack = 7;
constexpr uint8_t kFlagClear = 8;
constexpr uint8_t kBlinkBlack = 16;
constexpr uint8_t kBlinkDarkGrey = 136;

constexpr std::string_view kCredits =
    "vurirud - a user list door for Ezycom BBS - written 2026 by the vurirud team";
static_assert(kCredits.size() <= 79);

// Names of the attribute bits, bit 0 first: F4 shows Attribute1 and 2, F5 Attribute3 and 4.
using FlagRow = std::array<std::string_view, 8>;
constexpr std::array<FlagRow, 4> kFlagNames = {{
    {"[DELLED]  ", "[CLEARS]  ", "[MORE_P]  ", "[ANSION]  ", "[DONKIL]  ", "[IG_FP_]  ",
     "[FULLED]  ", "[QUIETM]"},
    {"[IG_RAT]  ", "[HICHAR]  ", "[DATEFO]  ", "[IF_PH_]  ", "[EXUSER]  ", "[AVT_ON]  ",
     "[IG_MEN]  ", "[IG_MES]"},
    {"[NOPAGE]  ", "[LOPAGE]  ", "[HOLDMA]  ", "[COMBOX]  ", "[FEMALE]  ", "[GUEST_]  ",
     "[  3.6 ]  ", "[  3.7 ]"},
    {"[F_NAME]  ", "[F_SIZE]  ", "[F_D_OS]  ", "[F_D_AR]  ", "[F_DLNO]  ", "[F_BYTE]  ",
     "[F_POSI]  ", "[F_UPPA]"},
}};

uint8_t BarTop() { return static_cast<uint8_t>(ScreenRows - 1); }

// Writes at the cursor in a bar colour, cut so that nothing leaves the bar. On row 1 the
// text may fill column 80 (the PC output then wraps to column 1 of row 2); on row 2 it
// stops at column 79, since writing the screen's last cell would scroll the whole screen.
void Put(std::string_view text, uint8_t color) {
  int lastCol = plat::WhereY() >= ScreenRows ? plat::kScreenCols - 1 : plat::kScreenCols;
  int room = std::max(0, lastCol - plat::WhereX() + 1);
  LocalWriteColor(text.substr(0, static_cast<size_t>(room)), color, false);
}

// The bar's line end: column 1 of row 2, also when row 1 has already wrapped there.
void LineEnd() { plat::GotoXY(1, ScreenRows); }

// A page of one text row and an empty second row.
void OneRow(std::string_view row1) {
  plat::ClrEol();
  Put(row1, kBarText);
  LineEnd();
  plat::ClrEol();
}

std::string Field(const StrField& f) { return SessionRecord.Get(f); }
template <typename T>
int32_t Num(const NumField<T>& f) {
  return static_cast<int32_t>(SessionRecord.Get(f));
}

std::string Date(uint16_t day, uint16_t month, uint16_t year) {
  return ZeroPad(day, 2) + "." + ZeroPad(month, 2) + "." + ZeroPad(year, 4);
}

void PageCaller() {
  using namespace ExitInfo;
  plat::ClrEol();
  Put("[" + LimitStr(Field(UserName), 20) + "(" + LimitStr(Field(Handle), 20) + ")] " + "of [" +
          LimitStr(Field(Location), 20) + "] " + "AGE [" + IntToStr(CallerAge()) + "]",
      kBarText);
  // The clock fills columns 61 to 80, over whatever the line above put there, and its last
  // character wraps the cursor to column 1 of row 2.
  plat::GotoXY(61, BarTop());
  Put("[" + Date(Now.Day, Now.Month, Now.Year) + "] " + "[" + ZeroPad(Now.Hour, 2), kBarText);
  Put(":", kBlinkBlack);
  Put(ZeroPad(Now.Minute, 2) + "]", kBarText);

  plat::ClrEol();
  auto remaining = static_cast<int32_t>(int64_t{Num(TimeLeft)} - Num(TimeOn));
  Put("N0DE [" + ZeroPad(NodeNumber, 3) + "]  BAUD [" + IntToStr(Num(BaudRate)) + "]  " +
          "TimeLeft [" + ZeroPad(remaining, 5) + "]  " + "TimeON [" + ZeroPad(Num(TimeOn), 5) +
          "]  " + "Sec [" + ZeroPad(Num(SecurityLevel), 5) + "]",
      kBarText);
  if (Num(Paged) != 0) Put(" [PAGED]", kBlinkDarkGrey);
}

void PagePersonal() {
  using namespace ExitInfo;
  // Written whole but cut at column 80: names near their full lengths would not fit.
  plat::ClrEol();
  Put("Real [" + Field(UserName) + "]  Handle [" + Field(Handle) + "]  " + "Loc [" +
          Field(Location) + "] ",
      kBarText);
  LineEnd();
  plat::ClrEol();
  DosDate last = UnpackDosDate(SessionRecord.Get(LastCall));
  Put(PadRight("Voice [" + Field(VoicePhone) + "]  " + "Data [" + Field(DataPhone) + "]  " +
                   "BiRTH " + "[" + Date(Num(BirthDay), Num(BirthMonth), Num(BirthYear)) +
                   "]  " + "LAST " + "[" + Date(last.day, last.month, last.year) + "]",
               79),
      kBarText);
}

void PageTransfers() {
  using namespace ExitInfo;
  plat::ClrEol();
  Put("DL [#" + IntToStr(Num(Downloads)) + "/" + IntToStr(Num(DownloadK)) + "k]  " +
          "U/DL-R [#" + IntToStr(Num(RatioCount)) + "/" + IntToStr(Num(RatioK)) + "k]  " +
          "CREDiTS [#" + IntToStr(Num(CreditCount)) + "/" + IntToStr(Num(CreditK)) + "k]  ",
      kBarText);
  LineEnd();
  plat::ClrEol();
  Put(PadRight("UL [#" + IntToStr(Num(Uploads)) + "/" + IntToStr(Num(UploadK)) + "k]  " +
                   "CALLS [" + IntToStr(Num(TimesCalled)) + "]",
               79),
      kBarText);
}

void FlagNames(const FlagRow& names, uint8_t value) {
  for (uint8_t bit = 0; bit < 8; ++bit) Put(names[bit], BitSet(bit, value) ? kBarText : kFlagClear);
}

// Row 2 is cleared after its names, in the colour of the last one.
void Flags(size_t first, uint8_t row1, uint8_t row2) {
  plat::ClrEol();
  FlagNames(kFlagNames[first], row1);
  LineEnd();
  FlagNames(kFlagNames[first + 1], row2);
  plat::ClrEol();
}

void PageFlags1() {
  Flags(0, SessionRecord.Get(ExitInfo::Attribute1), SessionRecord.Get(ExitInfo::Attribute2));
}

void PageFlags2() {
  Flags(2, SessionRecord.Get(ExitInfo::Attribute3), SessionRecord.Get(ExitInfo::Attribute4));
}

void PageSettings() {
  using namespace ExitInfo;
  int64_t heap = std::clamp<int64_t>(plat::FreeHeapBytes(), 0, INT32_MAX);
  plat::ClrEol();
  Put("FSET_StartRow [" + IntToStr(Num(FsetStartRow)) + "]  " + "FSET_ListLines [" +
          IntToStr(Num(FsetListLines)) + "]  " + "MEMAVAIL [" +
          IntToStr(static_cast<int32_t>(heap)) + "]  ",
      kBarText);
  LineEnd();
  plat::ClrEol();
  // Nothing in the door sets the two chat values; they are shown as 0.
  Put("SYS_SLICEVAL [" + IntToStr(SliceValue) + "]  " + "SYS_MAXWIN [" + IntToStr(ScreenRows) +
          "]  " + "CHAT_CFG [" + "0" + "/" + "0" + "]  ",
      kBarText);
}

void PageF7() { OneRow("F 7"); }

// The password itself is never shown.
void PagePassword() { OneRow("PWD [********]"); }

void PageHelp1() {
  plat::ClrEol();
  Put("[ALT-J] Jump to DOS  [ALT-S] Screen to file  [ALT-H] HangUp   [PG UP/DOWN] Time", kBarText);
  LineEnd();
  plat::ClrEol();
  Put("[ALT-C] Start Chat   [ALT-R] Reset Security  [ALT-L] LockOut  [CTRL-R] ReDraw", kBarText);
}

void PageHelp2() { OneRow("[ALT-N] FakeNoise    [ALT-B] Change Baud     [ALT-O] Change SLice Value"); }

void PageF11() { OneRow("F 11 - [UnUsed]"); }

void PageCredits() {
  plat::ClrEol();
  Put(kCredits, kBarText);
  LineEnd();
  plat::ClrEol();
  Put("enjoy its features", kBarText);
}

// By StatusPage: F1 .. F12.
constexpr std::array<void (*)(), 12> kPages = {
    PageCaller, PagePersonal, PageTransfers, PageFlags1, PageFlags2,  PageSettings,
    PageF7,     PagePassword, PageHelp1,     PageHelp2,  PageF11,     PageCredits};

}  // namespace

void DrawStatusBar() {
  uint8_t x = plat::WhereX(), y = plat::WhereY(), attr = plat::TextAttr;
  plat::Window(1, 1, plat::kScreenCols, ScreenRows);
  ReadClock();
  plat::GotoXY(1, BarTop());
  plat::TextColor(kBarText);
  plat::TextBackground(kBarBack);
  if (StatusPage < kPages.size()) kPages[StatusPage]();
  // From now on the door writes above the bar.
  plat::Window(1, 1, plat::kScreenCols, static_cast<uint8_t>(ScreenRows - 2));
  plat::TextAttr = attr;
  plat::GotoXY(x, y);
}

uint8_t CallerAge() {
  using namespace ExitInfo;
  int birthYear = SessionRecord.Get(BirthYear), birthMonth = SessionRecord.Get(BirthMonth);
  int birthDay = SessionRecord.Get(BirthDay);
  int age = Now.Year - birthYear - 1;
  if (birthMonth < Now.Month || (birthMonth == Now.Month && birthDay <= Now.Day)) ++age;
  return static_cast<uint8_t>(age);
}

bool BitSet(uint8_t bit, uint8_t value) { return bit < 8 && ((value >> bit) & 1) != 0; }
