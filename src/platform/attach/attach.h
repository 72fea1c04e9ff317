// The attach wing: the node's Unix socket through which a sysop's terminal reaches a
// running door. Door side: the listener and the requests it answers (attach_listener,
// attach_requests), the attached terminal's connection (attach_terminal), the screen drawn
// on it (attach_screen), a program relayed to it (attach_shell). attach_shell.h and
// attach_remove.h are the DOS machine's hooks into the wing, for running the shell and for
// the last-resort exit. Client side: `vurirud --attach` and `--nodes` (attach_client).
// Both: the socket's name and protocol (attach_socket).
//
// This header is the door side: a terminal relayed by `vurirud --attach` is drawn on and
// read from exactly as the door's own terminal. Only the same user or root may connect;
// one terminal at a time.
#pragma once
#include <poll.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Listens on vurirud.<node>.sock in hostDir (mode 0600), replacing a stale socket of a
// door that is gone. Returns "" when listening, else the line that tells the sysop why
// not (a live door on the node, a file that is no socket, an error); the door goes on.
std::string AttachListen(const std::string& hostDir, int node);
// Drops the client and the listener and removes the socket (only if it is still ours).
// Safe to call more than once.
void AttachClose();

// What a status query answers for the session: the caller's name, a tab and the minutes
// left. Set by the door; "" without one.
using AttachStatusText = std::string (*)();
extern AttachStatusText AttachStatus;

// A terminal is attached (and not lent to a program).
bool AttachClientPresent();
// The console notes its keys: a program the sysop starts runs on the terminal whose key
// started it.
void AttachNoteConsoleKey();

// The wait's part: the descriptors to poll (at most kAttachPollFds) and what they showed.
inline constexpr size_t kAttachPollFds = 6;
size_t AttachPollFds(pollfd* fds);
void AttachHandlePoll(const pollfd* fds, size_t count);
// Accepts and reads whatever is ready now, without waiting.
void AttachService();
// The earliest time (ms, monotonic) by which the attach part wants a look: a lone ESC to
// give up as Escape, a connection that has not said what it wants; 0 when none.
int64_t AttachDeadline();

// Whether the wing has anything for the waits: a terminal attached, a connection that has
// not yet said what it wants, one the listener announced, or a listener that must be polled
// (its signal could not be set up). While it has none, as on every node nobody attaches to,
// the waits and key checks pass the wing by, and an idle wake stays with the line, the
// clock and the keyboard.
struct AttachActivity {
  volatile sig_atomic_t announced = 0;  // set by the listener's SIGIO
  bool open = false;
};
extern AttachActivity attachActivity;
inline bool AttachBusy() { return attachActivity.announced != 0 || attachActivity.open; }

// Draws on the attached terminal what changed, with beeps; AttachTick only when the
// oldest change is a few tens of milliseconds old.
void AttachRefresh(unsigned beeps);
void AttachTick();

// Lending the attached terminal to a program the sysop starts from it (the shell), as the
// console lends the door's own: AttachSuspend (before the heap is swapped out) gives it
// back in its normal modes with the door's screen left on it, when the last key came from
// it; AttachResume takes it back and draws the screen whole.
void AttachSuspend();
void AttachResume();

}  // namespace plat
