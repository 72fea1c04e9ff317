// Ctrl-R: the caller's screen rebuilt from the local screen cells, the one record of what
// the caller sees.
#include <string>

#include "door/ansi.h"
#include "door/output.h"
#include "door/watch.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"

namespace {
// Text is sent in pieces a little above this size.
constexpr size_t kChunk = 200;
}  // namespace

// Column 80 and the last output row stay out, so the caller's terminal neither wraps nor
// scrolls. The attribute starts as 0, so a first cell in attribute 0 gets no colour. The
// position is kept here, not in the saved-cursor slot: the Enter prompt may hold that.
void RedrawRemote() {
  const CursorMark back = MarkCursor();
  CursorTo(1, 1);
  uint8_t previous = 0;
  std::string text;
  text.reserve(kChunk + 32);
  for (int row = 1; row <= ScreenRows - 3; ++row) {
    for (int col = 1; col <= 79; ++col) {
      uint8_t attr = plat::CellAttr(col, row);
      if (attr != previous) {
        previous = attr;
        text += "\x1b[0m";
        text += ColorSeq(attr & 0x0F, attr >> 4);
      }
      // Vertical tab and CR would move the caller's cursor.
      uint8_t ch = plat::CellChar(col, row);
      if (ch != 0x0B && ch != 0x0D) text += static_cast<char>(ch);
      if (text.size() > kChunk) {
        SendText(text);
        text.clear();
      }
    }
    text += "\r\n";
  }
  if (!text.empty()) SendText(text);
  ReturnToCursor(back);
}
