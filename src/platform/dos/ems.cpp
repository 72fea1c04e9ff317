// The expanded memory manager. Its state is in fixed tables in the program's data, never on
// the heap: the DOS shell swaps the heap out and maps EMS pages while it is gone.
#include "platform/dos/ems.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace plat {
namespace {

// Where the frame goes: a fixed address far from the program, the libraries and the heap
// (and inside the part of the address space a sanitizer build leaves to the program). If
// something already lies there the frame goes wherever the kernel puts it; the door only
// ever sees its segment, E000h.
constexpr uintptr_t kFrameAddress = 0x00007E00000E0000u;
constexpr uint32_t kFrameBytes = kEmsPhysicalPages * kEmsPageBytes;
constexpr uint32_t kDefaultKb = 4096;
constexpr uint32_t kMaxPages = 0xFFFF;  // the page count of 43h is a word
constexpr uint16_t kNoPage = 0xFFFF;
constexpr uint16_t kUnmapPage = 0xFFFF;  // 44h with this logical page unmaps the window
constexpr int kMaxHandles = 255;         // handle 0 is the system's; 1..254 are given out

struct Handle {
  bool used = false;
  uint16_t first = kNoPage;  // the chain of its pages, in logical order
  uint16_t count = 0;
  uint16_t cacheLogical = 0;  // the last page looked up: sequential maps cost one step
  uint16_t cachePage = kNoPage;
  bool saved = false;
  std::array<uint16_t, kEmsPhysicalPages> savedHandle{};
  std::array<uint16_t, kEmsPhysicalPages> savedLogical{};
};

struct Window {
  uint16_t handle = 0;  // 0: nothing mapped, the frame shows plain memory
  uint16_t logical = 0;
};

struct Manager {
  bool started = false;
  bool present = false;
  bool pageFrame = true;
  int memfd = -1;
  uint16_t totalPages = 0;
  uint16_t freePages = 0;
  uint8_t* frame = nullptr;
  std::array<Window, kEmsPhysicalPages> windows{};
  std::array<Handle, kMaxHandles> handles{};
};

Manager ems;
// Per page of the pool: its owner (0 free) and the next page of the same handle.
std::array<uint8_t, kMaxPages> pageOwner{};
std::array<uint16_t, kMaxPages> pageNext{};

uint32_t KbFromEnvironment() {
  const char* text = std::getenv("EMS_KB");
  if (text == nullptr || *text == '\0') return kDefaultKb;
  uint64_t kb = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefaultKb;
    kb = kb * 10 + static_cast<uint64_t>(*p - '0');
    if (kb > uint64_t{kMaxPages} * 16) kb = uint64_t{kMaxPages} * 16;
  }
  return static_cast<uint32_t>(kb);
}

uint8_t* FrameWindow(uint8_t physical) { return ems.frame + physical * kEmsPageBytes; }

// The frame exists once per process, whether or not a manager is installed.
bool MapFrame() {
  if (ems.frame != nullptr) return true;
  void* at = mmap(reinterpret_cast<void*>(kFrameAddress), kFrameBytes, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at == MAP_FAILED) {
    at = mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return false;
  }
  ems.frame = static_cast<uint8_t*>(at);
  return true;
}

bool ShowPlainMemory(uint8_t physical) {
  return mmap(FrameWindow(physical), kEmsPageBytes, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

bool ShowPage(uint8_t physical, uint16_t page) {
  return mmap(FrameWindow(physical), kEmsPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
              ems.memfd, static_cast<off_t>(page) * kEmsPageBytes) != MAP_FAILED;
}

void Shutdown() {
  for (uint8_t w = 0; w < kEmsPhysicalPages; ++w)
    if (ems.windows[w].handle != 0) ShowPlainMemory(w);
  if (ems.memfd >= 0) close(ems.memfd);
  ems.memfd = -1;
  ems.windows = {};
  ems.handles = {};
  pageOwner.fill(0);
  ems.present = false;
  ems.totalPages = ems.freePages = 0;
}

void Start(uint32_t kb, bool pageFrame) {
  Shutdown();
  ems.started = true;
  ems.pageFrame = pageFrame;
  uint32_t pages = kb / 16;
  if (pages > kMaxPages) pages = kMaxPages;
  if (pages == 0 || !MapFrame()) return;
  int fd = memfd_create("EMS", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(pages) * kEmsPageBytes) != 0) {
    close(fd);
    return;
  }
  ems.memfd = fd;
  ems.totalPages = ems.freePages = static_cast<uint16_t>(pages);
  ems.present = true;
}

bool Ready() {
  if (!ems.started) Start(KbFromEnvironment(), true);
  return ems.present;
}

Handle* Find(uint16_t handle) {
  if (handle == 0 || handle >= kMaxHandles || !ems.handles[handle].used) return nullptr;
  return &ems.handles[handle];
}

// The pool page that holds a handle's logical page.
uint16_t PageOf(Handle& h, uint16_t logical) {
  uint16_t page = h.first;
  uint16_t at = 0;
  if (h.cachePage != kNoPage && h.cacheLogical <= logical) {
    page = h.cachePage;
    at = h.cacheLogical;
  }
  for (; at < logical; ++at) page = pageNext[page];
  h.cacheLogical = logical;
  h.cachePage = page;
  return page;
}

uint8_t MapWindow(uint16_t handle, uint16_t logical, uint8_t physical) {
  if (logical == kUnmapPage) {
    if (!ShowPlainMemory(physical)) return kEmsInternalError;
    ems.windows[physical] = {};
    return kEmsOk;
  }
  Handle& h = ems.handles[handle];
  if (logical >= h.count) return kEmsBadLogicalPage;
  if (!ShowPage(physical, PageOf(h, logical))) return kEmsInternalError;
  ems.windows[physical] = {handle, logical};
  return kEmsOk;
}

}  // namespace

bool EmsDeviceOpens(std::string_view name) {
  if (!Ready()) return false;
  constexpr std::string_view kDevice = "EMMXXXX0";
  if (name.size() != kDevice.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
    if (c != kDevice[i]) return false;
  }
  return true;
}

uint8_t Ems41PageFrame(uint16_t& segment) {
  if (!Ready() || !ems.pageFrame) return kEmsInternalError;
  segment = kEmsFrameSegment;
  return kEmsOk;
}

uint8_t Ems43Allocate(uint16_t pages, uint16_t& handle) {
  if (!Ready()) return kEmsInternalError;
  if (pages == 0) return kEmsZeroPages;
  if (pages > ems.totalPages) return kEmsMorePagesThanExist;
  if (pages > ems.freePages) return kEmsNotEnoughPages;
  uint16_t number = 1;
  while (number < kMaxHandles && ems.handles[number].used) ++number;
  if (number == kMaxHandles) return kEmsNoHandles;
  Handle& h = ems.handles[number];
  h = Handle{};
  h.used = true;
  h.count = pages;
  uint16_t* link = &h.first;
  for (uint32_t page = 0, taken = 0; taken < pages; ++page) {
    if (pageOwner[page] != 0) continue;
    pageOwner[page] = static_cast<uint8_t>(number);
    *link = static_cast<uint16_t>(page);
    link = &pageNext[page];
    ++taken;
  }
  *link = kNoPage;
  ems.freePages = static_cast<uint16_t>(ems.freePages - pages);
  handle = number;
  return kEmsOk;
}

uint8_t Ems44Map(uint16_t handle, uint16_t logicalPage, uint8_t physical) {
  if (!Ready()) return kEmsInternalError;
  if (Find(handle) == nullptr) return kEmsBadHandle;
  if (physical >= kEmsPhysicalPages) return kEmsBadPhysicalPage;
  return MapWindow(handle, logicalPage, physical);
}

// The pages go back to the pool and their memory to the system.
uint8_t Ems45Free(uint16_t handle) {
  if (!Ready()) return kEmsInternalError;
  Handle* h = Find(handle);
  if (h == nullptr) return kEmsBadHandle;
  for (uint8_t w = 0; w < kEmsPhysicalPages; ++w)
    if (ems.windows[w].handle == handle) MapWindow(0, kUnmapPage, w);
  for (uint16_t page = h->first; page != kNoPage; page = pageNext[page]) {
    pageOwner[page] = 0;
    fallocate(ems.memfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>(page) * kEmsPageBytes, kEmsPageBytes);
  }
  ems.freePages = static_cast<uint16_t>(ems.freePages + h->count);
  *h = Handle{};
  return kEmsOk;
}

uint8_t Ems47SavePageMap(uint16_t handle) {
  if (!Ready()) return kEmsInternalError;
  Handle* h = Find(handle);
  if (h == nullptr) return kEmsBadHandle;
  if (h->saved) return kEmsMapAlreadySaved;
  for (uint8_t w = 0; w < kEmsPhysicalPages; ++w) {
    h->savedHandle[w] = ems.windows[w].handle;
    h->savedLogical[w] = ems.windows[w].logical;
  }
  h->saved = true;
  return kEmsOk;
}

uint8_t Ems48RestorePageMap(uint16_t handle) {
  if (!Ready()) return kEmsInternalError;
  Handle* h = Find(handle);
  if (h == nullptr) return kEmsBadHandle;
  if (!h->saved) return kEmsNoSavedMap;
  h->saved = false;
  uint8_t status = kEmsOk;
  for (uint8_t w = 0; w < kEmsPhysicalPages; ++w) {
    uint16_t owner = h->savedHandle[w];
    // A window whose handle was freed meanwhile shows plain memory again.
    if (owner != 0 && Find(owner) == nullptr) owner = 0;
    const Window& now = ems.windows[w];
    if (now.handle == owner && (owner == 0 || now.logical == h->savedLogical[w])) continue;
    uint8_t r = owner != 0 ? MapWindow(owner, h->savedLogical[w], w) : MapWindow(0, kUnmapPage, w);
    if (r != kEmsOk) status = r;
  }
  return status;
}

uint8_t* EmsFramePointer(uint16_t segment) {
  if (segment != kEmsFrameSegment || !Ready()) return nullptr;
  return ems.frame;
}

void EmsInit(uint32_t kb, bool pageFrame) { Start(kb, pageFrame); }

uint16_t EmsFreePages() { return Ready() ? ems.freePages : 0; }

}  // namespace plat
