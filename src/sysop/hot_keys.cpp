#include "sysop/hot_keys.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "door/fossil_port.h"
#include "door/output.h"
#include "door/watch.h"
#include "ezycom/config.h"
#include "platform/terminal/console.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "services/session_log.h"
#include "startup/session.h"
#include "sysop/alert_box.h"
#include "sysop/capture.h"
#include "sysop/dos_shell.h"
#include "sysop/status_bar.h"
#include "util/strings.h"

namespace {

// Scan codes of the hot keys.
constexpr uint8_t kAltR = 0x13;
constexpr uint8_t kAltS = 0x1F;
constexpr uint8_t kAltH = 0x23;
constexpr uint8_t kAltJ = 0x24;
constexpr uint8_t kAltL = 0x26;
constexpr uint8_t kAltN = 0x31;
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kPgUp = 0x49;
constexpr uint8_t kPgDn = 0x51;
constexpr uint8_t kCtrlF1 = 0x5E;
constexpr uint8_t kCtrlF10 = 0x67;
constexpr uint8_t kAltF1 = 0x68;
constexpr uint8_t kAltF6 = 0x6D;
constexpr uint8_t kCtrlPgDn = 0x76;
constexpr uint8_t kCtrlPgUp = 0x84;
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;

constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;

// The security level is a 16-bit field.
constexpr int32_t kMaxSecurity = 65535;

// The field never shows more columns than this.
constexpr int32_t kMaxVisible = 60;

// The local text screen with its cursor and attribute, as the security box saves it.
struct SavedScreen {
  uint8_t cells[plat::kScreenBytes];
  uint8_t x, y, attr;
};

void SaveScreen(SavedScreen& s) {
  std::memcpy(s.cells, plat::ScreenMemory, plat::kScreenBytes);
  s.x = plat::WhereX();
  s.y = plat::WhereY();
  s.attr = plat::TextAttr;
}

void RestoreScreen(const SavedScreen& s) {
  std::memcpy(plat::ScreenMemory, s.cells, plat::kScreenBytes);
  plat::TextAttr = s.attr;
  plat::GotoXY(s.x, s.y);
  if (plat::AfterWriteHook) plat::AfterWriteHook();
}

// The minutes stop at the 16-bit field's bounds: a wrap would turn 65535 into 0 (and throw
// the caller out) or 0 into 65535.
void AddTime(int delta) {
  using ExitInfo::TimeLeft;
  const int32_t minutes = int32_t{SessionRecord.Get(TimeLeft)} + delta;
  SessionRecord.Set(TimeLeft, static_cast<uint16_t>(std::clamp<int32_t>(minutes, 0, UINT16_MAX)));
}

// The line drops; the carrier watch then ends the session at its next pass.
void DropLine() {
  if (LocalSession) return;
  FossilDropDtr();
  Pause(500);
}

void HangUp() {
  DropLine();
  LogLine("[SYS] sysop kicked User");
  ShowAlertBox("USER KiCKED");
}

void LockOut() {
  DropLine();
  LogLine("[SYS] sysop kicked user & locked him/her out");
  SessionRecord.Set(ExitInfo::SecurityLevel, uint16_t{0});
  ShowAlertBox("USER KiCKED & LOCKED OUT");
}

// A number above the 16-bit field is stored as the field's largest value.
void SecurityBox() {
  static SavedScreen saved;
  SaveScreen(saved);
  ShowAlertBox("SECURITY:       ");
  int32_t level = EditNumberLocal(SessionRecord.Get(ExitInfo::SecurityLevel), 5, false);
  level = std::clamp<int32_t>(level, 0, kMaxSecurity);
  SessionRecord.Set(ExitInfo::SecurityLevel, static_cast<uint16_t>(level));
  SetCursorVisible(true);
  RestoreScreen(saved);
}

// Characters as if the line were disturbed: 11 to 30 of codes 127..253, each on its own.
void LineNoise() {
  int count = std::rand() % 20 + 10;
  for (int i = 0; i <= count; ++i) {
    char ch = static_cast<char>(std::rand() % 127 + 127);
    SendText(std::string_view(&ch, 1));
  }
}

// The handler's action; true for the keys it knows.
bool Dispatch(uint8_t scan) {
  using ExitInfo::TimeLeft;
  if (scan >= kF1 && scan <= kF10) {
    StatusPage = static_cast<uint8_t>(scan - kF1);
    return true;
  }
  if (scan >= kCtrlF1 && scan <= kCtrlF10) {
    SendText(Config.Get(ConfigField::CtrlKeyText(scan - kCtrlF1 + 1)));
    return true;
  }
  if (scan >= kAltF1 && scan <= kAltF6) {
    SendText(Config.Get(ConfigField::AltKeyText(scan - kAltF1 + 1)));
    return true;
  }
  switch (scan) {
    case kPgUp:
      AddTime(1);
      return true;
    case kPgDn:
      AddTime(-1);
      return true;
    case kCtrlPgUp:
      if (SessionRecord.Get(TimeLeft) < 60000) AddTime(10);
      return true;
    case kCtrlPgDn:
      if (SessionRecord.Get(TimeLeft) > 10) AddTime(-10);
      return true;
    case kAltR:
      SecurityBox();
      return true;
    case kAltH:
      HangUp();
      return true;
    case kAltL:
      LockOut();
      return true;
    case kAltJ:
      SysopShell();
      return true;
    case kAltS:
      CaptureScreen();
      return true;
    case kAltN:
      LineNoise();
      return true;
    case kF11:
      StatusPage = 10;
      return true;
    case kF12:
      StatusPage = 11;
      return true;
    default:
      return false;
  }
}

// The number in the field; digits beyond the 32-bit range give its largest value, so that
// a long number typed is clamped like any other large one.
int32_t FieldValue(const std::string& t) {
  int32_t r = StrToInt(t);
  bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  bool nonZero = t.find_first_not_of('0') != std::string::npos;
  if (r == 0 && digits && nonZero) return std::numeric_limits<int32_t>::max();
  return r;
}

// The next local key, waited for with the slice given up (the caller's bytes stay where
// they are); Enter when the sysop's terminal has gone away, so that the field cannot hold
// the door for ever.
uint16_t WaitLocalKey() {
  while (!plat::KbdCheck(false)) {
    if (!plat::SysopKeysPossible()) return 0x1C0D;
    GiveSliceToLocalKeys();
  }
  return plat::KbdRead(false);
}

}  // namespace

bool HandleSysopKey(uint8_t scan) {
  bool handled = Dispatch(scan);
  DrawStatusBar();
  return handled;
}

int32_t EditNumberLocal(int32_t value, uint8_t width, bool clearAfter) {
  const uint8_t startX = plat::WhereX();
  const uint8_t startY = plat::WhereY();
  const char fill = '\xB0';
  const int32_t v = MinInt32(width + 1, kMaxVisible);
  std::string t = IntToStr(value);
  auto length = [&t] { return static_cast<int32_t>(t.size()); };
  int32_t o = length() > v ? length() - v : 0;  // characters hidden on the left
  int32_t p = MinInt32(v, length() + 1);         // cursor column in the field, from 1
  auto draw = [&] {
    plat::GotoXY(startX, startY);
    std::string shown = o < length() ? t.substr(static_cast<size_t>(o), static_cast<size_t>(v)) : "";
    plat::WriteText(FitField(shown, fill, static_cast<uint8_t>(v)));
    plat::GotoXY(static_cast<uint8_t>(startX + p - 1), startY);
  };
  SetCursorVisible(true);
  draw();
  for (;;) {
    uint16_t word = WaitLocalKey();
    auto ch = static_cast<uint8_t>(word & 0xFF);
    if (ch == 0) {
      auto scan = static_cast<uint8_t>(word >> 8);
      if (scan == kScanLeft && p + o > 1) --p;
      if (scan == kScanRight && p + o < length() + 1) ++p;
      if (p == 0 && o > 0) {
        --o;
        p = 1;
      }
      if (p == v + 1) {
        ++o;
        p = v;
      }
      draw();
    } else if (ch == 8) {
      if (p + o <= 1) continue;
      // At the field's left edge with characters hidden there, the field scrolls instead:
      // the cursor never leaves it (the label stays whole, the next digit lands inside).
      if (p > 1) {
        plat::WriteText(std::string{'\b', fill, '\b'});
        --p;
      } else {
        --o;
      }
      t.erase(static_cast<size_t>(p + o - 1), 1);
      draw();
    } else if (ch >= '0' && ch <= '9') {
      if (p + o >= width + 1) continue;
      t.insert(static_cast<size_t>(p + o - 1), 1, static_cast<char>(ch));
      plat::WriteText(std::string(1, static_cast<char>(ch)));
      ++p;
      // Past the last column the field scrolls, so the cursor stays inside it.
      if (p == v + 1) {
        ++o;
        p = v;
      }
      draw();
    } else if (ch == 13 || ch == 27) {
      int32_t r = FieldValue(t);
      SetCursorVisible(false);
      if (clearAfter) {
        plat::GotoXY(startX, startY);
        plat::WriteText(std::string(static_cast<size_t>(v), ' '));
      }
      plat::GotoXY(startX, startY);
      plat::WriteText(PadRight(t, static_cast<uint8_t>(v)));
      return r;
    }
  }
}

std::string FitField(std::string_view s, char fill, uint8_t width) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\0') out += c;
  out.resize(width, fill);
  return out;
}

void SetCursorVisible(bool visible) {
  uint8_t value = plat::ReadCursorStartRegister();
  value = visible ? static_cast<uint8_t>(value & ~0x20) : static_cast<uint8_t>(value | 0x20);
  plat::WriteCursorStartRegister(value);
}

int32_t MinInt32(int32_t a, int32_t b) { return a < b ? a : b; }
