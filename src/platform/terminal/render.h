// Drawing the screen memory on a terminal: a pure diff from what the terminal is known to
// show to the next frame, as bytes. Positions are 1-based terminal coordinates: the
// screen's own on a terminal of 25 rows or more, a window's on a shorter one.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/terminal/screen.h"

namespace plat {

// A terminal shows the screen from 80 x 12: one shorter than the screen gets a window
// onto it (WindowFrame); a narrower or shorter one gets SizeProblemText instead.
inline constexpr int kMinTerminalRows = 12;
bool TerminalFits(int cols, int rows);

struct Frame {
  std::array<uint8_t, kScreenBytes> cells{};  // the screen memory's layout, `rows` rows of it
  int cursorCol = 1;
  int cursorRow = 1;
  bool cursorHidden = false;
  int rows = kScreenRows;
};

// The frame of the screen memory as it is now.
void CaptureFrame(Frame& frame);

// What a terminal of `rows` rows shows of the screen. kScreenRows or more: all of it. Fewer
// (down to kMinTerminalRows): the two status-bar rows at its bottom and above them rows - 2
// rows of the text window from row `top`, which follows the cursor so that its row is
// always in view (and stays while the cursor is in the bar's rows). The caller keeps top
// from frame to frame; 0: not yet placed.
void WindowFrame(const Frame& screen, int rows, int& top, Frame& view);

// What the terminal shows, as far as the renderer knows. A default-constructed state is
// "unknown": the next render clears the terminal and draws every cell.
struct RenderState {
  bool known = false;
  Frame shown;
  int termCol = 0;  // the terminal's cursor; 0 = not known
  int termRow = 0;
  int attr = -1;  // the PC attribute the terminal's SGR state stands for; -1 = not known
  int windowTop = 0;  // WindowFrame's top for this terminal
};

// Appends to out what turns the terminal from state into next, and records next in state.
// The terminal's autowrap is switched off by the first (unknown-state) render so the
// bottom-right cell never scrolls; whoever gives the terminal back turns it on again.
void RenderFrame(RenderState& state, const Frame& next, std::string& out);

// What a terminal too small for the screen shows instead of it.
std::string SizeProblemText(int cols, int rows);

}  // namespace plat
