// The arena: blocks with boundary tags, free blocks in bins by size class, neighbours merged
// on free, and the top lowered when the highest block goes. The block just below the top is
// never free, so the top is always the end of the highest block in use.
//
// Its memory is one stretch from the base up (the swap region is its part below the top), so
// it grows in place: it starts small at the low end of the largest free stretch of address
// space the system grants at start-up, and maps more right above its end as the heap needs
// it. The process's later mappings fill the address space from the top down, so the room
// above the arena stays free for a long time. Nothing is reserved that the door does not use:
// an address-space limit (ulimit -v) or a strict overcommit sees only what the heap holds.
#include "platform/dos/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>

namespace plat {
namespace {

constexpr size_t kMost = size_t{1} << 30;    // the most the arena ever holds
constexpr size_t kFirst = size_t{1} << 20;   // mapped at the start; growth at least doubles it
// Room kept back at the top until an allocation first fails: the error handler that then
// reports the heap overflow has memory to work with.
constexpr size_t kHeldBack = 64 * 1024;
constexpr size_t kHeader = 16;
constexpr size_t kMinBlock = 32;  // a free block holds its two links
constexpr uint64_t kUsed = 1;
// A fall of the top by this much gives the pages above it back to the system.
constexpr size_t kTrimBytes = 256 * 1024;

struct Block {
  uint64_t sizeAndUsed;  // whole block, header included, a multiple of 16; bit 0: in use
  uint64_t prevSize;     // the block just below, 0 for the first
  // Free blocks only, in the payload:
  Block* next;
  Block* prev;

  size_t Size() const { return static_cast<size_t>(sizeAndUsed & ~uint64_t{15}); }
  bool Used() const { return (sizeAndUsed & kUsed) != 0; }
};

constexpr int kBins = 31;

struct Arena {
  uint8_t* base = nullptr;
  uint8_t* top = nullptr;
  uint8_t* end = nullptr;  // end of the memory mapped so far
  size_t heldBack = kHeldBack;
  size_t topPrevSize = 0;  // size of the highest block, the one ending at top
  size_t pageSize = 4096;
  std::array<Block*, kBins> bins{};
};

Arena arena;

size_t WholePages(size_t bytes) {
  size_t mask = arena.pageSize - 1;
  return (bytes + mask) & ~mask;
}

bool Start() {
  if (arena.base != nullptr) return true;
  arena.pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The largest stretch up to kMost that the system grants now, as address space alone
  // (inaccessible pages count against no commit limit); the arena keeps its first part.
  void* at = MAP_FAILED;
  size_t stretch = kMost;
  for (; stretch >= kFirst; stretch /= 2) {
    at = mmap(nullptr, stretch, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at != MAP_FAILED) break;
  }
  if (at == MAP_FAILED) return false;
  auto* base = static_cast<uint8_t*>(at);
  if (stretch > kFirst) munmap(base + kFirst, stretch - kFirst);
  if (mprotect(base, kFirst, PROT_READ | PROT_WRITE) != 0) {
    munmap(base, kFirst);
    return false;
  }
  arena.base = arena.top = base;
  arena.end = base + kFirst;
  return true;
}

// Maps at least bytes more right above the end, twice the arena's size when it can.
bool Grow(size_t bytes) {
  const size_t size = static_cast<size_t>(arena.end - arena.base);
  if (bytes > kMost - size) return false;
  const size_t least = WholePages(bytes);
  for (size_t more : {std::min(std::max(least, size), kMost - size), least}) {
    void* at = mmap(arena.end, more, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == arena.end) {
      arena.end += more;
      return true;
    }
    // A kernel that takes the address as a hint only may have put it elsewhere.
    if (at != MAP_FAILED) munmap(at, more);
  }
  return false;
}

int BinOf(size_t size) { return std::bit_width(size) - 1; }

Block* At(uint8_t* p) { return reinterpret_cast<Block*>(p); }
uint8_t* Bytes(Block* b) { return reinterpret_cast<uint8_t*>(b); }
Block* After(Block* b) { return At(Bytes(b) + b->Size()); }

void Link(Block* b) {
  Block*& head = arena.bins[BinOf(b->Size())];
  b->prev = nullptr;
  b->next = head;
  if (head != nullptr) head->prev = b;
  head = b;
}

void Unlink(Block* b) {
  if (b->prev != nullptr)
    b->prev->next = b->next;
  else
    arena.bins[BinOf(b->Size())] = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
}

// Sets a block's size and tells the block above it.
void SetSize(Block* b, size_t size, bool used) {
  b->sizeAndUsed = size | (used ? kUsed : 0);
  uint8_t* above = Bytes(b) + size;
  if (above < arena.top)
    At(above)->prevSize = size;
  else
    arena.topPrevSize = size;
}

Block* TakeFree(size_t need) {
  int bin = BinOf(need);
  for (Block* b = arena.bins[bin]; b != nullptr; b = b->next)
    if (b->Size() >= need) return b;
  // Every block of a higher bin is large enough.
  for (int higher = bin + 1; higher < kBins; ++higher)
    if (arena.bins[higher] != nullptr) return arena.bins[higher];
  return nullptr;
}

}  // namespace

void* ArenaAlloc(size_t bytes) {
  if (!Start() || bytes > kMost) return nullptr;
  size_t need = (bytes + kHeader + 15) & ~size_t{15};
  if (need < kMinBlock) need = kMinBlock;
  if (Block* b = TakeFree(need)) {
    Unlink(b);
    size_t size = b->Size();
    if (size - need >= kMinBlock) {
      SetSize(b, need, true);
      Block* rest = After(b);
      rest->prevSize = need;
      SetSize(rest, size - need, false);
      Link(rest);
    } else {
      b->sizeAndUsed = size | kUsed;
    }
    return Bytes(b) + kHeader;
  }
  const size_t room = static_cast<size_t>(arena.end - arena.top);
  if (room < need + arena.heldBack && !Grow(need + arena.heldBack - room)) {
    // The first failure gives the held-back room up, for what the failure's report needs.
    arena.heldBack = 0;
    return nullptr;
  }
  Block* b = At(arena.top);
  b->prevSize = arena.topPrevSize;
  arena.top += need;
  b->sizeAndUsed = need | kUsed;
  arena.topPrevSize = need;
  return Bytes(b) + kHeader;
}

void ArenaFree(void* block) {
  if (block == nullptr) return;
  Block* b = At(static_cast<uint8_t*>(block) - kHeader);
  size_t size = b->Size();
  Block* above = After(b);
  if (Bytes(above) < arena.top && !above->Used()) {
    Unlink(above);
    size += above->Size();
  }
  if (b->prevSize != 0) {
    Block* below = At(Bytes(b) - b->prevSize);
    if (!below->Used()) {
      Unlink(below);
      size += below->Size();
      b = below;
    }
  }
  if (Bytes(b) + size == arena.top) {
    uint8_t* oldTop = arena.top;
    arena.top = Bytes(b);
    arena.topPrevSize = static_cast<size_t>(b->prevSize);
    if (static_cast<size_t>(oldTop - arena.top) >= kTrimBytes) {
      uintptr_t mask = arena.pageSize - 1;
      auto from = (reinterpret_cast<uintptr_t>(arena.top) + mask) & ~mask;
      auto to = reinterpret_cast<uintptr_t>(oldTop) & ~mask;
      if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    return;
  }
  SetSize(b, size, false);
  Link(b);
}

bool ArenaOwns(const void* p) {
  auto* q = static_cast<const uint8_t*>(p);
  return arena.base != nullptr && q >= arena.base && q < arena.end;
}

uint8_t* ArenaBase() {
  Start();
  return arena.base;
}

uint8_t* ArenaTop() {
  Start();
  return arena.top;
}

size_t ArenaCapacity() { return kMost; }

size_t ArenaMapped() {
  Start();
  return static_cast<size_t>(arena.end - arena.base);
}

bool ArenaGiveBack(size_t bytes) {
  if (!Start() || bytes > static_cast<size_t>(arena.end - arena.base)) return false;
  size_t len = WholePages(bytes);
  if (len == 0) return true;
  if (madvise(arena.base, len, MADV_DONTNEED) != 0) return false;
  // A stray touch while the pages are away faults at once instead of reading zeros.
  mprotect(arena.base, len, PROT_NONE);
  return true;
}

bool ArenaTakeBack(size_t bytes) {
  if (!Start() || bytes > static_cast<size_t>(arena.end - arena.base)) return false;
  size_t len = WholePages(bytes);
  if (len == 0) return true;
  if (mprotect(arena.base, len, PROT_READ | PROT_WRITE) != 0) return false;
  // The pages are about to be written whole: fault them in with one call (a kernel
  // without it faults them one by one as they are written).
  madvise(arena.base, len, MADV_POPULATE_WRITE);
  return true;
}

}  // namespace plat
