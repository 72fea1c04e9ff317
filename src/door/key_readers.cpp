// The key readers over the caller's port and the local BIOS keyboard. The readers use the
// standard keyboard functions; only PeekLocalKey uses the enhanced ones, so F11 and F12
// reach the door through the hot keys alone.
#include <array>
#include <cstdint>
#include <optional>

#include "door/fossil_port.h"
#include "door/watch.h"
#include "platform/keyboard.h"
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

// The final byte of the caller's ESC [ sequences.
constexpr std::array<NavRow, 6> kCallerFinals{{
    {'A', kNavUp},
    {'B', kNavDown},
    {'C', kNavRight},
    {'D', kNavLeft},
    {'H', kNavHome},
    {'K', kNavEnd},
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

// The rest of a caller's sequence after ESC. The rest is awaited until the next turn of
// the clock's second at most: a caller's terminal sends a sequence in one burst.
uint8_t ReadCallerEscape() {
  uint8_t stamp = 0;
  SecondChanged(stamp);
  while (!WatchStep() && !SecondChanged(stamp)) GiveSlice();
  if (!CallerByteWaits()) return kNavEscape;
  if (FossilReceive() != '[') return kNavEscape;
  // The final byte gets the same bound, without running the watchers meanwhile; a caller
  // who never sends it (or hangs up) only loses the sequence.
  SecondChanged(stamp);
  while (!CallerByteWaits() && CarrierDetected() && !SecondChanged(stamp)) GiveSlice();
  if (!CallerByteWaits()) return kNavNone;
  return Lookup(kCallerFinals, FossilReceive()).value_or(kNavNone);
}

uint8_t ReadCallerNavKey() {
  uint8_t ch = FossilReceive();
  if (ch == kEsc) return ReadCallerEscape();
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
    while (!WatchStep()) GiveSlice();
    uint8_t ch = 0;
    if (CallerByteWaits()) {
      ch = FossilReceive();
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

bool PeekLocalKey() {
  std::optional<uint16_t> key = plat::KbdCheck(true);
  if (!key) return false;
  auto ch = static_cast<uint8_t>(*key & 0xFF);
  if (ch != 0x00 && ch != 0xE0) return true;
  if (!HandleSysopKey(static_cast<uint8_t>(*key >> 8))) return true;
  // The handler may have read keys of its own; take this one out only if it still waits.
  std::optional<uint16_t> still = plat::KbdCheck(true);
  if (still && *still == *key) plat::KbdRead(true);
  return false;
}

void FlushInput() {
  if (!LocalSession) FossilPurgeInput();
  while (plat::KbdCheck(false)) plat::KbdRead(false);
}
