// The PC BIOS keyboard (int 16h): one queue of key words (scan code << 8 | character).
// The queue holds the enhanced words; the standard functions drop the keys that only an
// enhanced keyboard reports (F11, F12 and their Shift/Ctrl/Alt forms) and turn an E0h
// character into 00h.
#pragma once
#include <cstdint>
#include <optional>

namespace plat {

// 01h / 11h: the next key without taking it.
std::optional<uint16_t> KbdCheck(bool enhanced);
// 00h / 10h: takes the next key; waits (polling the console) when none is there.
uint16_t KbdRead(bool enhanced);
// Puts a key word at the end of the queue (the decoder and tests use it). A full queue
// (the BIOS holds 15 keys) drops the key and beeps, as a PC does.
void KbdPush(uint16_t word);
void KbdClear();
// How many keys have left the queue so far (read or cleared): a caller that looked at the
// first key tells by it whether that key is still the first.
uint32_t KbdTaken();
// Keys came into the queue since the last call and are still there. A wait does not sleep
// over them: the door looks at every key before it sleeps again. Keys the door leaves in
// the queue (typed during a long output) do not keep the waits awake.
bool KbdNewKeysWaiting();

}  // namespace plat
