// The editor echoes through the output path, so the local screen shows what the caller
// sees; the bouncing prompt reads the local cells back to restore what it covered.
#include "door/line_editor.h"

#include <cstdlib>

#include "door/ansi.h"
#include "door/output.h"
#include "door/watch.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"
#include "util/strings.h"

namespace {

constexpr char kFill = '\xF9';
constexpr uint8_t kEsc = 27;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
// Most Linux terminals and telnet clients send DEL for the Backspace key.
constexpr uint8_t kDelete = 127;

constexpr unsigned kFlashMs = 10;
constexpr unsigned kFrameMs = 200;

constexpr std::string_view kBouncePrompt = "\x1b[0;31m(\x1b[1mr0ck enter\x1b[0;31m)";
constexpr int kPromptWidth = 12;  // visible columns of kBouncePrompt
// The prompt's origin starts at x 0..62, y 0..19 and wanders over x 0..63, y 0..21, that
// is columns 2..76 and rows 1..22: past kMaxX or kMaxY it turns back.
constexpr int kMaxX = 62;
constexpr int kMaxY = 20;
constexpr int kStartRows = 20;

// The block that fades in from dark grey to white and turns into the typed character.
void EchoTyped(char ch, bool paused) {
  auto pause = [paused] {
    if (paused) plat::SleepMs(kFlashMs);
  };
  SendText("\x1b[1;30m\xFE");
  pause();
  SendText("\b \b\x1b[0;37m\xFE");
  pause();
  SendText("\b \b\x1b[1;37m\xFE");
  pause();
  std::string last = "\b \b";
  last += ch;
  SendText(last);
}

// The cells under the prompt as text that repaints them, colours included.
std::string SaveUnderPrompt(int col, int row) {
  std::string saved;
  uint8_t previous = 0;
  for (int c = col; c < col + kPromptWidth; ++c) {
    uint8_t ch = plat::CellChar(c, row);
    uint8_t attr = plat::CellAttr(c, row);
    if (attr != previous) {
      previous = attr;
      saved += ColorSeq(attr & 0x0F, attr >> 4);
    }
    // A vertical tab or carriage return would move the caller's cursor when resent.
    if (ch != 0x0B && ch != 0x0D) saved += static_cast<char>(ch);
  }
  return saved;
}

}  // namespace

std::string EditLine(std::string_view initial, uint8_t maxLen, uint8_t style) {
  SendText("\x1b[37;1m");
  std::string text(initial.substr(0, maxLen));
  SendText(text);
  for (size_t pos = text.size() + 1; pos <= maxLen; ++pos) SendText(std::string_view(&kFill, 1));
  CursorLeft(static_cast<uint8_t>(maxLen - text.size()));
  for (;;) {
    auto ch = static_cast<uint8_t>(WaitKey());
    if (ch == kEsc) continue;
    if (ch == kEnter) break;
    if (ch == kBackspace || ch == kDelete) {
      if (!text.empty()) {
        text.pop_back();
        SendText("\b\xF9\x1b[1D");
      }
      continue;
    }
    if (text.size() >= maxLen || ch < 32) continue;
    text += static_cast<char>(ch);
    EchoTyped(static_cast<char>(ch), style == kEditSearch);
  }
  if (style == kEditSearch) {
    CursorLeft(static_cast<uint8_t>(text.size()));
    SendText("\x1b[0m" + PadRight("", maxLen));
  }
  return text;
}

void WaitEnterBounce() {
  SaveCursor();
  CursorTo(1, 1);
  int x = std::rand() % (kMaxX + 1);
  int y = std::rand() % kStartRows;
  int dx = 1, dy = 1;
  for (;;) {
    x += dx;
    y += dy;
    if (x == 0) dx = 1;
    if (y == 0) dy = 1;
    if (x > kMaxX) dx = -1;
    if (y > kMaxY) dy = -1;
    std::string saved = SaveUnderPrompt(x + 2, y + 1);
    CursorTo(static_cast<uint8_t>(x + 2), static_cast<uint8_t>(y + 1));
    SendTextDrained(kBouncePrompt);
    plat::SleepMs(kFrameMs);
    CursorTo(static_cast<uint8_t>(x + 2), static_cast<uint8_t>(y + 1));
    SendText(saved);
    if (WatchStep() && static_cast<uint8_t>(WaitKey()) == kEnter) break;
  }
  RestoreCursor();
}
