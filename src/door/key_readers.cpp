// The key readers over the caller's port and the local BIOS keyboard. The readers use the
// standard keyboard functions; only PeekLocalKey uses the enhanced ones, so F11 and F12
// reach the door through the hot keys alone.
#include <array>
#include <cstdint>
#include <optional>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "platform/terminal/keyboard.h"
#include "startup/session.h"
#include "sysop/hot_keys.h"

char LastKeyChar = 0;
bool LastKeyFresh = false;

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kCtrlR = 18;

struct NavRow {
  uint8_t key;
  uint8_t code;
};

// Plain characters that navigate, the same from both keyboards; the digits are the
// numeric keypad's arrows.
constexpr std::array<NavRow, 6> kPlainKeys{{
    {13, kNavEnter},
    {' ', kNavSpace},
    {'8', kNavUp},
    {'2', kNavDown},
    {'4', kNavLeft},
    {'6', kNavRight},
}};

// The keys a caller's terminal sends as a CSI (ESC [) or SS3 (ESC O) sequence: PuTTY,
// xterm (normal and application cursor mode), tmux/screen, rxvt and the Linux console.
// A "~" key is told by its number; a letter key takes no number or 1 (modifiers after
// ";" are ignored, so Ctrl-Up is Up).
struct SequenceRow {
  uint8_t introducer;  // '[' or 'O'
  uint8_t final;
  int number;  // the first parameter; 0 for a letter key
  uint8_t code;
};
constexpr std::array<SequenceRow, 19> kCallerSequences{{
    {'[', 'A', 0, kNavUp},    {'[', 'B', 0, kNavDown},  {'[', 'C', 0, kNavRight},
    {'[', 'D', 0, kNavLeft},  {'[', 'H', 0, kNavHome},  {'[', 'F', 0, kNavEnd},
    {'[', 'K', 0, kNavEnd},   {'O', 'A', 0, kNavUp},    {'O', 'B', 0, kNavDown},
    {'O', 'C', 0, kNavRight}, {'O', 'D', 0, kNavLeft},  {'O', 'H', 0, kNavHome},
    {'O', 'F', 0, kNavEnd},   {'[', '~', 1, kNavHome},  {'[', '~', 7, kNavHome},
    {'[', '~', 4, kNavEnd},   {'[', '~', 8, kNavEnd},
    // PgUp and PgDn turn the page like 4 and 6.
    {'[', '~', 5, kNavLeft},  {'[', '~', 6, kNavRight},
}};

// Scan codes of the local extended keys that navigate.
constexpr std::array<NavRow, 6> kLocalScans{{
    {0x47, kNavHome},
    {0x48, kNavUp},
    {0x4B, kNavLeft},
    {0x4D, kNavRight},
    {0x4F, kNavEnd},
    {0x50, kNavDown},
}};

template <size_t N>
std::optional<uint8_t> Lookup(const std::array<NavRow, N>& table, uint8_t key) {
  for (const NavRow& row : table) {
    if (row.key == key) return row.code;
  }
  return std::nullopt;
}

bool CallerByteWaits() { return !LocalSession && !FossilInputEmpty(); }

// A plain character that is no navigation key: kept for the list.
void KeepChar(uint8_t ch) {
  LastKeyChar = static_cast<char>(ch);
  LastKeyFresh = true;
}

// The caller's next byte without taking it, awaited until the clock's second turns
// (without running the watchers: a sequence comes in one burst); -1 when none came or
// the line is gone.
int AwaitCallerByte(uint8_t& stamp) {
  while (!CallerByteWaits() && CarrierDetected() && !SecondChanged(stamp)) GiveSlice();
  return CallerByteWaits() ? FossilPeek() : -1;
}

bool InSequence(int b) { return b >= 0x20 && b <= 0x7E; }

// A CSI or SS3 sequence after its introducer, read whole up to its final byte: parameter
// bytes (30h-3Fh), then intermediates (20h-2Fh), then the final (40h-7Eh). Only the first
// number is kept, so a long or endless sequence grows nothing; it is dropped when the
// second turns before it ends. A control byte ends it too and is left to be read.
uint8_t ReadCallerSequence(uint8_t introducer, uint8_t& stamp) {
  constexpr int kNumberCap = 10000;
  int number = 0;
  bool firstDone = false;  // a ";" ends the first parameter
  bool odd = false;        // a private marker or an intermediate: no key of the table
  uint8_t b = 0;
  for (;;) {
    const int next = AwaitCallerByte(stamp);
    if (!InSequence(next)) return kNavNone;
    b = FossilReceive();
    if (b >= '0' && b <= '9') {
      if (!firstDone && number < kNumberCap) number = number * 10 + (b - '0');
    } else if (b == ';') {
      firstDone = true;
    } else if (b < 0x40) {
      odd = true;
    } else {
      break;
    }
  }
  if (odd) return kNavNone;
  // The Linux console's F1-F5 are ESC [ [ and a letter.
  if (introducer == '[' && b == '[' && number == 0) {
    if (InSequence(AwaitCallerByte(stamp))) FossilReceive();
    return kNavNone;
  }
  if (b != '~' && number == 1) number = 0;
  for (const SequenceRow& row : kCallerSequences) {
    if (row.introducer == introducer && row.final == b && row.number == number) return row.code;
  }
  return kNavNone;
}

// The rest of a caller's sequence after ESC, awaited until the next turn of the clock's
// second at most: a caller's terminal sends a sequence in one burst. ESC and a byte
// other than "[" or "O" is Escape; the list takes that byte with it (takeOther), a prompt
// leaves it to be typed.
uint8_t ReadCallerEscape(bool takeOther) {
  uint8_t stamp = 0;
  SecondChanged(stamp);
  while (!WatchStep() && !SecondChanged(stamp)) GiveSlice();
  if (!CallerByteWaits()) return kNavEscape;
  const int introducer = FossilPeek();
  if (introducer != '[' && introducer != 'O') {
    if (takeOther) FossilReceive();
    return kNavEscape;
  }
  FossilReceive();
  // The sequence gets the same bound from here on.
  SecondChanged(stamp);
  return ReadCallerSequence(static_cast<uint8_t>(introducer), stamp);
}

uint8_t ReadCallerNavKey() {
  uint8_t ch = FossilReceive();
  if (ch == kEsc) return ReadCallerEscape(true);
  if (ch == kCtrlR) {
    RedrawRemote();
    return kNavNone;
  }
  if (auto code = Lookup(kPlainKeys, ch)) return *code;
  KeepChar(ch);
  return kNavNone;
}

// The local key's code, or none when it leaves the result as it was.
std::optional<uint8_t> ReadLocalNavKey() {
  uint16_t word = plat::KbdRead(false);
  auto ch = static_cast<uint8_t>(word & 0xFF);
  auto scan = static_cast<uint8_t>(word >> 8);
  if (ch == 0) {
    if (auto code = Lookup(kLocalScans, scan)) return code;
    HandleSysopKey(scan);
    return std::nullopt;
  }
  if (ch == kEsc) return kNavEscape;
  if (ch == kCtrlR) {
    RedrawRemote();
    return std::nullopt;
  }
  if (auto code = Lookup(kPlainKeys, ch)) return code;
  KeepChar(ch);
  return std::nullopt;
}

}  // namespace

uint8_t ReadNavKey() {
  uint8_t result = kNavNone;
  LastKeyFresh = false;
  if (CallerByteWaits()) result = ReadCallerNavKey();
  // A code from the local keyboard wins over one from the caller in the same call.
  if (plat::KbdCheck(false)) {
    if (auto code = ReadLocalNavKey()) result = *code;
  }
  return result;
}

char WaitKey() {
  for (;;) {
    WatchForInput();
    uint8_t ch = 0;
    if (CallerByteWaits()) {
      ch = FossilReceive();
      // A caller's key sequence is read whole and given as one ESC, which prompts ignore.
      if (ch == kEsc) ReadCallerEscape(false);
    } else if (plat::KbdCheck(false)) {
      uint16_t word = plat::KbdRead(false);
      ch = static_cast<uint8_t>(word & 0xFF);
      if (ch == 0) ch = static_cast<uint8_t>(word >> 8);
    } else {
      // Only an enhanced-keyboard key was waiting; the standard check has dropped it.
      continue;
    }
    if (ch == kCtrlR) {
      RedrawRemote();
      continue;
    }
    return static_cast<char>(ch);
  }
}

// Every hot key waiting is acted on in turn (each handled, then the bar redrawn), so a
// burst of them acts at once. A key that ended the call stops the run: the watchers close
// the session before the keys typed after it.
bool PeekLocalKey() {
  for (;;) {
    std::optional<uint16_t> key = plat::KbdCheck(true);
    if (!key) return false;
    auto ch = static_cast<uint8_t>(*key & 0xFF);
    if (ch != 0x00 && ch != 0xE0) return true;
    const uint32_t takenBefore = plat::KbdTaken();
    if (!HandleSysopKey(static_cast<uint8_t>(*key >> 8))) return true;
    // A handler that reads keys itself takes this one first (the security box does): then
    // it is gone; otherwise it is still the first in the queue and is taken out here.
    if (plat::KbdTaken() == takenBefore) plat::KbdRead(true);
    if (SessionLineGone()) return false;
  }
}

void FlushInput() {
  if (!LocalSession) FossilPurgeInput();
  while (plat::KbdCheck(false)) plat::KbdRead(false);
}
