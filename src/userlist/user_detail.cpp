// Every value is painted per word in green: upper case, first letter light green, second
// green, the rest dark grey.
#include "userlist/user_detail.h"

#include <array>
#include <string>

#include "door/ansi.h"
#include "door/line_editor.h"
#include "door/output.h"
#include "ezycom/config.h"
#include "startup/session.h"
#include "userlist/list_browser.h"
#include "userlist/user_base.h"
#include "util/record_image.h"
#include "util/strings.h"

namespace {

constexpr uint8_t kValueCol = 15;
constexpr uint8_t kDetailColour = 2;

// Row of each value on the page, in the order painted.
constexpr uint8_t kHandleRow = 5;
constexpr uint8_t kLocationRow = 6;
constexpr uint8_t kDownloadsRow = 8;
constexpr uint8_t kDownloadKRow = 9;
constexpr uint8_t kUploadsRow = 10;
constexpr uint8_t kUploadKRow = 11;
constexpr uint8_t kTimesCalledRow = 13;
constexpr uint8_t kLastCallRow = 14;

// A counter with its digits grouped by "." in threes, right-aligned in 12 columns. The
// field pads and never cuts: a wider number is shown whole, and a negative one has its
// sign in front of the grouped magnitude.
std::string Grouped(int32_t value) {
  constexpr size_t kWidth = 12;
  int64_t v = value;
  std::string digits = std::to_string(v < 0 ? -v : v);
  auto groupedWidth = static_cast<uint8_t>(digits.size() + (digits.size() - 1) / 3);
  std::string text = (v < 0 ? "-" : "") + FormatField(digits, groupedWidth, GroupLeft);
  return text.size() < kWidth ? std::string(kWidth - text.size(), ' ') + text : text;
}

// The date part of a packed date-time as DD.MM.YYYY.
std::string DateText(uint32_t packed) {
  DosDate d = UnpackDosDate(packed);
  return ZeroPad(d.day, 2) + "." + ZeroPad(d.month, 2) + "." + IntToStr(d.year);
}

}  // namespace

void ShowUserDetail(uint16_t n) {
  UsersRecord user;
  UsersExtRecord ext;
  SeekUserBase(n);
  ReadUserBase(user, ext);
  ClearScreen();
  SendFile(ScreenDir + "TKULV.ANS");
  using namespace UsersExtField;
  struct Value {
    uint8_t row;
    std::string text;
  };
  const std::array<Value, 8> values{{
      {kHandleRow, ShownText(user.Get(UsersField::Handle))},
      {kLocationRow, ShownText(ext.Get(Location))},
      {kDownloadsRow, Grouped(ext.Get(Downloads))},
      {kDownloadKRow, Grouped(ext.Get(DownloadK))},
      {kUploadsRow, Grouped(ext.Get(Uploads))},
      {kUploadKRow, Grouped(ext.Get(UploadK))},
      {kTimesCalledRow, IntToStr(ext.Get(TimesCalled))},
      {kLastCallRow, DateText(ext.Get(LastCall))},
  }};
  for (const Value& v : values) {
    CursorTo(kValueCol, v.row);
    PaintField(v.text, 0, kDetailColour);
  }
  WaitEnterBounce();
}
