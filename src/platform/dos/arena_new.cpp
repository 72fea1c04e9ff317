// The door's operator new served from the arena, so that the heap is the swap region the
// DOS shell moves out. Linked into the door's executable only: tests and tools keep the
// ordinary heap.
//
// An AddressSanitizer (or ThreadSanitizer) build keeps the sanitizer's own operator new:
// its redzones, quarantine and leak check are what such a build is for, and an arena
// would hide the door's heap from them. The arena then holds only what the door places
// in it itself (the shell's saved screen), and the swap still runs whole on that.
#include <cstdlib>
#include <new>

#include "platform/dos/arena.h"
#include "platform/dos/exit_chain.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VURIRUD_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VURIRUD_SANITIZER_HEAP 1
#endif

#ifndef VURIRUD_SANITIZER_HEAP

namespace {

// A heap that cannot serve a request is the run time's heap overflow, 203, at the site that
// asked: the program ends through the exit chain (error record, caller notice), never by an
// uncaught exception.
constexpr uint8_t kHeapOverflow = 203;

void* Take(std::size_t n, const void* site) {
  if (void* p = plat::ArenaAlloc(n)) return p;
  plat::RunErrorAt(kHeapOverflow, site);
}

void* TakeAligned(std::size_t n, std::align_val_t al, const void* site) {
  auto align = static_cast<std::size_t>(al);
  if (align <= 16) return Take(n, site);
  // Over-aligned types are rare here; they come from the C heap and are told apart on
  // delete by their address.
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  plat::RunErrorAt(kHeapOverflow, site);
}

void* TakeAlignedOrNull(std::size_t n, std::align_val_t al) noexcept {
  auto align = static_cast<std::size_t>(al);
  if (align <= 16) return plat::ArenaAlloc(n);
  return std::aligned_alloc(align, (n + align - 1) / align * align);
}

void Give(void* p) noexcept {
  if (p == nullptr) return;
  if (plat::ArenaOwns(p))
    plat::ArenaFree(p);
  else
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Take(n, __builtin_return_address(0)); }
void* operator new[](std::size_t n) { return Take(n, __builtin_return_address(0)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return plat::ArenaAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return plat::ArenaAlloc(n); }
void* operator new(std::size_t n, std::align_val_t al) { return TakeAligned(n, al, __builtin_return_address(0)); }
void* operator new[](std::size_t n, std::align_val_t al) { return TakeAligned(n, al, __builtin_return_address(0)); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return TakeAlignedOrNull(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return TakeAlignedOrNull(n, al);
}

void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }

#endif
