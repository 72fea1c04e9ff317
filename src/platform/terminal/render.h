// Drawing the screen memory on a terminal: a pure diff from what the terminal is known to
// show to the next frame, as bytes. Positions are 1-based screen coordinates.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/terminal/screen.h"

namespace plat {

struct Frame {
  std::array<uint8_t, kScreenBytes> cells{};  // the screen memory's layout
  int cursorCol = 1;
  int cursorRow = 1;
  bool cursorHidden = false;
};

// The frame of the screen memory as it is now.
void CaptureFrame(Frame& frame);

// What the terminal shows, as far as the renderer knows. A default-constructed state is
// "unknown": the next render clears the terminal and draws every cell.
struct RenderState {
  bool known = false;
  Frame shown;
  int termCol = 0;  // the terminal's cursor; 0 = not known
  int termRow = 0;
  int attr = -1;  // the PC attribute the terminal's SGR state stands for; -1 = not known
};

// Appends to out what turns the terminal from state into next, and records next in state.
// The terminal's autowrap is switched off by the first (unknown-state) render so the
// bottom-right cell never scrolls; whoever gives the terminal back turns it on again.
void RenderFrame(RenderState& state, const Frame& next, std::string& out);

// What a terminal smaller than the screen shows instead of it.
std::string SizeProblemText(int cols, int rows);

}  // namespace plat
