#include "sysop/idle_monitor.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "door/ansi.h"
#include "door/output.h"
#include "door/watch.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "sysop/status_bar.h"
#include "util/strings.h"

namespace {

// The trace's baseline row, and the columns the points may use.
constexpr int kBaseRow = 12;
constexpr int kFirstColumn = 1;
constexpr int kLastColumn = 78;
// A point stays visible for seven frames; the eighth overwrites it in black.
constexpr int kTrail = 8;
// A sweep runs past the right edge until the whole trail has left the screen.
constexpr int kSweepEnd = 87;
// One period of the wave over 80 columns.
constexpr double kDegreesPerColumn = 4.5;
constexpr uint16_t kFrameMs = 25;
// The counter's place.
constexpr uint8_t kCounterX = 71;
constexpr uint8_t kCounterY = 22;

constexpr uint8_t kBlack = 0;

// Colours along the trail, newest point first.
uint8_t WaveColor(int b) {
  if (IdleSecondsLeft <= 10) return kBlack;  // erased as the sweep passes
  if (b == 1) return 14;
  if (b == 2) return 12;
  return b < kTrail ? 4 : kBlack;
}

uint8_t BeatColor(int b) {
  if (b == 1) return 15;
  if (b == 2) return 7;
  return b < kTrail ? 8 : kBlack;
}

int WaveRow(int amplitude, int x) {
  double angle = x * kDegreesPerColumn * std::numbers::pi / 180.0;
  return static_cast<int>(std::lround(amplitude * std::sin(angle))) + kBaseRow;
}

std::string Point(int row, int col) {
  return "\x1b[" + IntToStr(row) + ";" + IntToStr(col) + "H\xDB";
}

}  // namespace

int8_t BeatOffset(int8_t step) {
  if (IdleSecondsLeft < 5) return 0;  // a flat line
  if (step >= 1 && step <= 5) return static_cast<int8_t>(-step);
  if (step >= 6 && step <= 13) return static_cast<int8_t>(step - 10);
  if (step >= 14 && step <= 15) return static_cast<int8_t>(16 - step);
  return 0;
}

std::string MonitorFrame(const MonitorSweep& sweep) {
  std::string frame;
  for (int b = 1; b <= kTrail; ++b) {
    int x = sweep.column - b;
    if (x < kFirstColumn || x > kLastColumn) continue;
    if (IdleSecondsLeft > 5) frame += ColorSeq(WaveColor(b), kBlack) + Point(WaveRow(sweep.amplitude, x), x);
    auto step = static_cast<int8_t>(sweep.phase - b);
    frame += ColorSeq(BeatColor(b), kBlack) + Point(BeatOffset(step) + kBaseRow, x);
  }
  return frame;
}

// The beat repeats every 56 - seconds left frames: it slows as the seconds run out.
void AdvanceSweep(MonitorSweep& sweep) {
  ++sweep.phase;
  if (sweep.phase > 56 - IdleSecondsLeft) sweep.phase = 1;
  ++sweep.column;
  if (sweep.column > kSweepEnd) {
    if (sweep.amplitude > 0) --sweep.amplitude;
    sweep.column = 1;
  }
}

void IdleWarningScreen() {
  static uint8_t saved[plat::kScreenBytes];
  const uint8_t x = plat::WhereX();
  const uint8_t y = plat::WhereY();
  const uint8_t attr = plat::TextAttr;
  std::memcpy(saved, plat::ScreenMemory, sizeof saved);
  IdleWarningShown = true;

  ClearScreen();
  // A backdrop that is missing or too large leaves the screen cleared.
  SendFile(HomePath + "TXT\\TKEKG.ANS");
  MonitorSweep sweep;
  uint8_t stamp = 0;
  SecondChanged(stamp);
  for (;;) {
    SendText(MonitorFrame(sweep));
    if (SecondChanged(stamp)) {
      CursorTo(kCounterX, kCounterY);
      SendText("\x1b[0;30;47m" + ZeroPad(IdleSecondsLeft, 2));
    }
    AdvanceSweep(sweep);
    Pause(kFrameMs);
    if (WatchStep()) break;
  }
  WaitKey();  // the key only ends the warning
  IdleWarningShown = false;

  // The caller's terminal erases in the current colour: the counter's light grey would
  // stay in the cells the redraw does not resend (column 80, the last output row).
  SendText("\x1b[0m");
  ClearScreen();
  std::memcpy(plat::ScreenMemory, saved, sizeof saved);
  // The saved bar may be out of date: a hot key or the minute may have changed it meanwhile.
  DrawStatusBar();
  RedrawRemote();
  SetColor(attr & 0x0F, attr >> 4);
  CursorTo(x, y);
}
