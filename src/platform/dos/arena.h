// The door's heap: one stretch of memory, served from its base up to a top that rises and
// falls as blocks are taken and given back (the heap pointer), mapped a little at the start
// and grown in place as the top needs it. In the shipped door operator new is served from
// it, so the range from the base to the top is the door's swappable state. Single-threaded,
// as the door is.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// A block of at least bytes, 16-byte aligned; nullptr when the arena cannot grow to it (its
// most, the address-space limit or the system's memory).
void* ArenaAlloc(size_t bytes);
// Gives a block of ArenaAlloc back; the top falls when the block was the highest one.
void ArenaFree(void* block);
bool ArenaOwns(const void* p);

uint8_t* ArenaBase();
uint8_t* ArenaTop();
// The most the arena can hold, in bytes, and what is mapped of it now.
size_t ArenaCapacity();
size_t ArenaMapped();

// The swap's shrink: the pages holding the first bytes of the arena go back to the system
// and their contents are lost; nothing may touch them until ArenaTakeBack. False when the
// system refused (then nothing was given back).
bool ArenaGiveBack(size_t bytes);
// The swap's grow: the same pages usable again (zero-filled). False when the system refused.
bool ArenaTakeBack(size_t bytes);

}  // namespace plat
