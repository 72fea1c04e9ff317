// The attached terminal, door side: the one connection that has asked to attach, its
// state, and the frames it sends (its keys, its size). The listener starts and drops it,
// the screen is drawn on it (attach_screen.cpp), a program is relayed to it
// (attach_shell.cpp). Every descriptor here is non-blocking.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/attach/attach_socket.h"
#include "platform/terminal/render.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminal_output.h"

namespace plat::attached {

// Colours, autowrap and the cursor as a shell expects them.
inline constexpr char kNormalModes[] = "\x1b[0m\x1b[?7h\x1b[?25h";

// What every wait reads, and the frame being read from the terminal.
struct Terminal {
  int fd = -1;
  // Lent to a program (from AttachSuspend to AttachResume), on a pty: its master and the
  // count of bytes not yet passed on (relay).
  bool lent = false;
  int ptyMaster = -1;
  int64_t escDeadline = 0;
  int64_t pendingSince = 0;
  int cols = kScreenCols;
  int rows = kScreenRows;
  bool problemShown = false;
  std::string draw;
  TerminalOutput term;
  // The frame being read: its header, then the payload still to come.
  uint8_t header[kFrameHeader];
  size_t headerGot = 0;
  size_t payloadLeft = 0;
  uint8_t size[4];
  size_t sizeGot = 0;
  size_t relayLen = 0;
};
extern Terminal terminal;

// The terminal's copies of the screen (what it shows, the screen as it is now, what the
// terminal is to show of it), apart from the state every wait reads.
extern RenderState shown;
extern Frame screenFrame;
extern Frame frame;
// The last sysop key came from the attached terminal (not the door's own).
extern bool keysFromTerminal;

// Takes fd (a connection that asked to attach) as the attached terminal and tells it so.
void Start(int fd);
// Closes the attached terminal's connection, if any.
void Drop();
// Sets attachActivity.open from what the wing holds now; called wherever that changes (the
// listener's SIGIO sets attachActivity.announced itself).
void NoteActivity();
// Drops a terminal whose connection went without the door having read its end yet.
void DropIfGone();
// Sends what waits of the last frame; false while some of it still waits.
bool FlushOut();
// Reads what the terminal sent: keys to the key queue (or to the lent program), sizes.
void Read();
// Its size as it says (0: not told); a program's pty follows it.
void SetSize(int cols, int rows);
// A lone ESC whose time is up is given up as Escape.
void LookAtEscDeadline(int64_t now);
// Forgets the keys being decoded (a program takes the terminal's keys from now on).
void ClearKeys();

}  // namespace plat::attached
