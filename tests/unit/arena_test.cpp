// The arena the door's heap is served from: blocks never overlap, the top falls back when
// the highest blocks go, and its pages can be given back and taken again.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/dos/arena.h"

namespace {

using namespace plat;

// Pages of [from, from + bytes) that are in memory.
size_t ResidentPages(const uint8_t* from, size_t bytes) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t count = (bytes + page - 1) / page;
  std::vector<unsigned char> in(count);
  if (mincore(const_cast<uint8_t*>(from), bytes, in.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char c : in) resident += c & 1;
  return resident;
}

TEST(Arena, TopFallsBackWhenTheHighestBlocksGo) {
  uint8_t* start = ArenaTop();
  void* a = ArenaAlloc(100);
  void* b = ArenaAlloc(5000);
  void* c = ArenaAlloc(1);
  ASSERT_TRUE(a && b && c);
  uint8_t* high = ArenaTop();
  EXPECT_GE(high - start, 100 + 5000 + 1);
  ArenaFree(b);  // in the middle: the top stays
  EXPECT_EQ(ArenaTop(), high);
  ArenaFree(c);  // merges with b's space on its way down
  EXPECT_EQ(ArenaTop(), static_cast<uint8_t*>(a) + 112);
  ArenaFree(a);
  EXPECT_EQ(ArenaTop(), start);
}

// Random takes and gives, each block filled with its own byte and checked before it goes.
TEST(Arena, BlocksNeverOverlapUnderRandomUse) {
  uint8_t* start = ArenaTop();
  struct Live {
    uint8_t* p;
    size_t n;
    uint8_t fill;
  };
  std::vector<Live> live;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      size_t n = rng() % 4 == 0 ? rng() % 70000 : rng() % 300;
      auto* p = static_cast<uint8_t*>(ArenaAlloc(n));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      ASSERT_TRUE(ArenaOwns(p));
      ASSERT_LE(p + n, ArenaTop());
      uint8_t fill = static_cast<uint8_t>(rng());
      std::memset(p, fill, n);
      live.push_back({p, n, fill});
    } else {
      size_t i = rng() % live.size();
      const Live& l = live[i];
      for (size_t k = 0; k < l.n; ++k) ASSERT_EQ(l.p[k], l.fill) << "block overwritten at step " << step;
      ArenaFree(l.p);
      live[i] = live.back();
      live.pop_back();
    }
  }
  for (const Live& l : live) ArenaFree(l.p);
  EXPECT_EQ(ArenaTop(), start) << "every block given back leaves nothing used";
}

// The process's address space now, in bytes.
size_t AddressSpace() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::strtoul(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

// Nothing is mapped but what the heap uses, it grows in place (the swap region stays one
// stretch from the base), and under an address-space limit a request beyond it is refused
// while a small one, the failure's report, is still served.
TEST(Arena, StartsSmallGrowsInPlaceAndFailsWithinALimit) {
  const int rc = testing_support::InChild([] {
    uint8_t* base = ArenaBase();
    if (ArenaMapped() > (size_t{1} << 20)) return 1;
    auto* big = static_cast<uint8_t*>(ArenaAlloc(24 << 20));
    if (big == nullptr || ArenaBase() != base || big < base || big + (24 << 20) > ArenaTop()) return 2;
    if (ArenaMapped() < (size_t{24} << 20)) return 3;
    std::memset(big, 1, 24 << 20);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = AddressSpace() + (4 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 4;
    if (ArenaAlloc(64 << 20) != nullptr) return 5;
    void* small = ArenaAlloc(20000);
    if (small == nullptr || !ArenaOwns(small)) return 6;
    ArenaFree(small);
    ArenaFree(big);
    return ArenaTop() == base ? 0 : 7;
  });
  EXPECT_EQ(rc, 0);
}

TEST(Arena, FullArenaAnswersNull) {
  EXPECT_EQ(ArenaAlloc(ArenaCapacity()), nullptr);
  int onTheStack = 0;
  EXPECT_FALSE(ArenaOwns(&onTheStack));
}

TEST(Arena, PagesGivenBackLeaveMemoryAndComeBackZeroed) {
  uint8_t* base = ArenaBase();
  ASSERT_EQ(ArenaTop(), base) << "the tests before gave everything back";
  constexpr size_t kBytes = 8 << 20;
  auto* p = static_cast<uint8_t*>(ArenaAlloc(kBytes));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, kBytes);
  size_t used = static_cast<size_t>(ArenaTop() - base);
  std::vector<uint8_t> aside(base, base + used);  // the block headers too
  EXPECT_GE(ResidentPages(base, used), kBytes / 4096);
  ASSERT_TRUE(ArenaGiveBack(used));
  EXPECT_EQ(ResidentPages(base, used), 0u);
  ASSERT_TRUE(ArenaTakeBack(used));
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[kBytes - 1], 0);
  std::memcpy(base, aside.data(), used);  // writable again
  ArenaFree(p);
  EXPECT_EQ(ArenaTop(), base);
}

}  // namespace
