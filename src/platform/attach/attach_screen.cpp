// The door's screen drawn on the attached terminal: what changed since its last frame,
// with the beeps, as on the door's own terminal.
#include <algorithm>

#include "platform/attach/attach.h"
#include "platform/attach/attach_terminal.h"
#include "platform/wait.h"
#include "platform/terminal/render.h"

namespace plat {
namespace {

constexpr int64_t kTickMs = 30;  // long output is drawn this often, as on the door's terminal
constexpr unsigned kMaxBeepsPerDraw = 3;

[[gnu::noinline]] void DrawClient(unsigned beeps) {
  attached::Terminal& t = attached::terminal;
  if (t.term.fd() < 0) t.term.Attach(t.fd);  // lent to a program until now
  t.pendingSince = 0;
  if (!attached::FlushOut()) return;  // not reading: drawn on when it has taken the last frame
  t.draw.clear();
  if (!TerminalFits(t.cols, t.rows)) {
    if (!t.problemShown) {
      t.draw = std::string(attached::kNormalModes) + "\x1b[H\x1b[2J" + SizeProblemText(t.cols, t.rows) + "\r\n";
      t.problemShown = true;
      attached::shown = RenderState{};
    }
  } else {
    CaptureFrame(attached::screenFrame);
    WindowFrame(attached::screenFrame, t.rows, attached::shown.windowTop, attached::frame);
    RenderFrame(attached::shown, attached::frame, t.draw);
  }
  t.draw.append(std::min(beeps, kMaxBeepsPerDraw), '\a');
  if (!t.draw.empty() && t.term.Send(t.draw) == TerminalOutput::Result::Gone) attached::Drop();
}

}  // namespace

void AttachRefresh(unsigned beeps) {
  if (AttachClientPresent()) DrawClient(beeps);
}

void AttachTick() {
  if (!AttachClientPresent()) return;
  const int64_t now = MonotonicMs();
  attached::Terminal& t = attached::terminal;
  if (t.pendingSince == 0) {
    t.pendingSince = now;
    return;
  }
  if (now - t.pendingSince >= kTickMs) AttachRefresh(0);
}

}  // namespace plat
