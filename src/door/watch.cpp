// The watchers: inactivity countdown, time limit, carrier, and the clock they run on.
#include "door/watch.h"

#include <string_view>

#include "door/fossil_port.h"
#include "door/output.h"
#include "ezycom/config.h"
#include "platform/terminal/console.h"
#include "platform/dos/environment.h"
#include "platform/line/fossil.h"
#include "platform/wait.h"
#include "services/session_log.h"
#include "startup/session.h"
#include "startup/session_close.h"
#include "sysop/alert_box.h"
#include "sysop/idle_monitor.h"
#include "sysop/status_bar.h"

int16_t IdleSecondsLeft = 0;
bool IdleWarningShown = false;
uint8_t SecondStamp = 0;
uint8_t MinuteStamp = 0;
bool Os2Present = false;

namespace {

// The idle monitor takes over with this many seconds left.
constexpr int16_t kIdleWarningSeconds = 30;
// Upper bound of one slice. Every event the door waits for wakes the wait itself (caller or
// sysop input, room on the line, a signal, a lone ESC's deadline, the next clock second), so
// an idle door wakes about once a second.
constexpr int kSliceCapMs = 1000;

void RearmIdleCountdown() {
  SetIdleCountdown(static_cast<int16_t>(Config.Get(ConfigField::InactivityMinutes) * 60));
}

// The idle and time-limit endings: the caller still hears a last word, then the line drops.
[[noreturn]] void EndAndHangUp(std::string_view text, std::string_view logText,
                               std::string_view boxText) {
  SendText(text);
  LogLine(logText);
  ShowAlertBox(boxText);
  FlushInput();
  if (!LocalSession) {
    FossilDropDtr();
    Pause(500);
  }
  CloseSession();
}

[[noreturn]] void IdleTimeOut() {
  EndAndHangUp("iNACTIVITY TiME OUT - NEXT TiME MOVE!", "[SYS] user didn't move", "iNACTiViTY IS EViL");
}

}  // namespace

// A local session has no carrier to watch, but the BBS's SIGTERM, or the sysop's terminal
// hanging up, ends it the same way, so the node comes back with its log closed and the
// terminal restored.
bool SessionLineGone() {
  return LocalSession ? plat::HangupSignalled() || plat::ConsoleHungUp() : !CarrierDetected();
}

// The endings come before the input: a caller who hung up or keeps typing, or a request to
// end, never waits behind what is buffered.
bool WatchStep() {
  using namespace ExitInfo;
  if (SessionLineGone()) {
    // The caller is gone: nothing to send, nothing to flush, no line to drop.
    LogLine("[SYS] user dropped carrier");
    ShowAlertBox("USER DROPPED CARRiER");
    SessionRecord.Set(CarrierDrops, SessionRecord.Get(CarrierDrops) + 1);
    CloseSession();
  }
  // The countdown ran out while output waited for the line: a caller who has not read for
  // the whole allowance is not using the door, whatever he typed ahead.
  if (IdleSecondsLeft < 0) IdleTimeOut();
  // Input re-arms the countdown before the clock's work, so a key never meets the idle
  // warning (which would take it); the clock still runs, so the minutes are counted.
  const bool input = (!LocalSession && !FossilInputEmpty()) || PeekLocalKey();
  if (input) RearmIdleCountdown();
  const bool idle = ClockTick();
  int32_t remaining = static_cast<int32_t>(SessionRecord.Get(TimeLeft)) - SessionRecord.Get(TimeOn);
  if (remaining < 1) {
    EndAndHangUp("Time out - call back tomorrow!", "[SYS] time out", "TiME OUT");
  }
  if (input) return true;
  if (idle) IdleTimeOut();
  return false;
}

// A gap of several seconds or minutes since the last call counts once.
bool ClockTick() {
  using namespace ExitInfo;
  bool result = false;
  if (!SecondChanged(SecondStamp)) return result;
  if (IdleSecondsLeft > INT16_MIN) --IdleSecondsLeft;
  if (IdleSecondsLeft <= kIdleWarningSeconds && !IdleWarningShown) IdleWarningScreen();
  if (IdleSecondsLeft < 0) result = true;
  if (MinuteChanged(MinuteStamp)) {
    SessionRecord.Set(SecondsRemaining, SessionRecord.Get(SecondsRemaining) - 60);
    SessionRecord.Set(TimeOn, SessionRecord.Get(TimeOn) + 1);
    DrawStatusBar();
  }
  return result;
}

void SetIdleCountdown(int16_t seconds) { IdleSecondsLeft = seconds; }

bool SecondChanged(uint8_t& stamp) {
  auto second = static_cast<uint8_t>(plat::LocalDateTime().second);
  bool changed = second != stamp;
  stamp = second;
  return changed;
}

bool MinuteChanged(uint8_t& stamp) {
  auto minute = static_cast<uint8_t>(plat::LocalDateTime().minute);
  bool changed = minute != stamp;
  stamp = minute;
  return changed;
}

// Pauses sleep on every system; a DOS busy wait would burn a core per node here.
void Pause(uint16_t ms) {
  if (Os2Present) {
    Os2Sleep(ms);
  } else {
    plat::SleepMs(ms);
  }
}

// Gives up the time slice under every system: waits until input arrives or the next clock
// second begins, so an idle door costs no CPU and a key is still answered at once.
void GiveSlice() { plat::WaitForInput(kSliceCapMs); }

void WatchForInput() {
  while (!WatchStep()) GiveSlice();
}

void GiveSliceToLocalKeys() { plat::WaitForLocalInput(kSliceCapMs); }

void Os2Sleep(uint16_t ms) { plat::SleepMs(ms); }

// OS/2 2.1 and later report DOS version 20.10 or above in their DOS sessions.
void DetectOs2() {
  plat::DosVersionInfo v = plat::DosVersion();
  Os2Present = v.major >= 20 && v.minor >= 10;
}
