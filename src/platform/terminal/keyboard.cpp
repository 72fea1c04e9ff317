// The BIOS key queue. Words are stored as an enhanced keyboard reports them; the standard
// functions see them through StandardView, as the BIOS's own 00h/01h do.
#include "platform/terminal/keyboard.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>

#include "platform/attach/attach.h"
#include "platform/terminal/console.h"
#include "platform/terminal/key_queue_room.h"
#include "platform/terminal/screen.h"
#include "platform/wait.h"

namespace plat {
namespace {

constexpr size_t kQueueKeys = 15;  // the BIOS buffer's 32 bytes hold 15 keys

std::array<uint16_t, kQueueKeys> queue;
size_t head = 0;
size_t count = 0;
uint32_t taken = 0;   // keys that have left the queue
uint32_t pushed = 0;  // keys that have come in
uint32_t pushedSeen = 0;

// Keys below scan 85h that only an enhanced keyboard reports: Alt with Esc, Backspace,
// [ ] ; ' ` \ , . / and Enter, the grey keypad's Alt-* - +, and the keypad's middle key.
constexpr uint16_t kEnhancedBelow85[] = {0x0100, 0x0E00, 0x1A00, 0x1B00, 0x1C00, 0x2700,
                                         0x2800, 0x2900, 0x2B00, 0x3300, 0x3400, 0x3500,
                                         0x3700, 0x4A00, 0x4C00, 0x4E00};
static_assert(std::is_sorted(std::begin(kEnhancedBelow85), std::end(kEnhancedBelow85)));

bool EnhancedOnly(uint16_t word) {
  unsigned scan = word >> 8;
  if (scan == 0xE0) return false;  // grey Enter and grey /
  if (scan > 0x84) return true;    // F11, F12, and the Ctrl/Alt forms of the grey keys
  if (scan != 0 && (word & 0xFF) == 0xF0) return true;
  return std::binary_search(std::begin(kEnhancedBelow85), std::end(kEnhancedBelow85), word);
}

// What 00h/01h return for a key they do not drop: grey Enter and grey / get their main
// keys' scan codes, and an E0h character of a grey key becomes 00h.
uint16_t StandardView(uint16_t word) {
  unsigned scan = word >> 8;
  unsigned ch = word & 0xFF;
  if (scan == 0xE0) return static_cast<uint16_t>(((ch == 0x0A || ch == 0x0D) ? 0x1C00 : 0x3500) | ch);
  if (scan != 0 && ch == 0xE0) return static_cast<uint16_t>(word & 0xFF00);
  return word;
}

void Pop() {
  head = (head + 1) % kQueueKeys;
  --count;
  ++taken;
}

// Waits, bounded, for the sysop's terminal (the door's own, fd, or an attached one) to send
// something, or a lone ESC to expire.
void WaitForConsoleKey(int fd) {
  int timeout = 250;
  for (int64_t deadline : {ConsolePendingEscDeadline(), AttachDeadline()})
    if (deadline > 0) timeout = static_cast<int>(std::clamp<int64_t>(deadline - MonotonicMs(), 0, timeout));
  pollfd fds[1 + kAttachPollFds];
  nfds_t n = 0;
  if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  const size_t attach = AttachPollFds(fds + n);
  if (poll(fds, n + attach, timeout) > 0) AttachHandlePoll(fds + n, attach);
  ConsoleReadInput();
}

}  // namespace

std::optional<uint16_t> KbdCheck(bool enhanced) {
  // The BIOS fills its buffer from the keyboard interrupt; here the terminal's bytes are
  // taken in whenever the door looks.
  ConsoleReadInput();
  if (!enhanced)
    while (count > 0 && EnhancedOnly(queue[head])) Pop();
  if (count == 0) return std::nullopt;
  return enhanced ? queue[head] : StandardView(queue[head]);
}

// With the queue empty and no terminal (headless and none attached, or the terminal went
// away) no key can ever arrive, and 0 is returned instead of waiting forever; the door
// reads only after a check has reported a key, so it never sees that 0.
uint16_t KbdRead(bool enhanced) {
  for (;;) {
    if (std::optional<uint16_t> key = KbdCheck(enhanced)) {
      Pop();
      return *key;
    }
    if (!SysopKeysPossible()) return 0;
    const int fd = ConsoleInputFd();
    ConsoleRefresh();
    WaitForConsoleKey(fd);
  }
}

void KbdPush(uint16_t word) {
  if (count == kQueueKeys) {
    WriteText("\a");
    return;
  }
  queue[(head + count) % kQueueKeys] = word;
  ++count;
  ++pushed;
}

void KbdClear() {
  taken += static_cast<uint32_t>(count);
  head = count = 0;
}

uint32_t KbdTaken() { return taken; }

bool KbdNewKeysWaiting() {
  const bool fresh = count > 0 && pushed != pushedSeen;
  pushedSeen = pushed;
  return fresh;
}

size_t KbdRoom() { return kQueueKeys - count; }

}  // namespace plat
