// The emulated expanded memory manager: pages behind a real page frame, and the status
// each service answers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos/ems.h"

namespace {

using namespace plat;

// Drives the numbered EMS services as a DOS program would: size the pool with EmsInit, ask for the
// frame segment, turn it into a pointer, allocate a handle, map its pages into windows and read or
// write through the frame. The manager's state is global, so each test begins with EmsInit at the
// size it needs. Contents are judged through the mapped windows, refusals by the returned status.
constexpr uint32_t kPage = kEmsPageBytes;

TEST(Ems, DeviceNameAnswersOnlyWhenInstalled) {
  EmsInit(64);
  EXPECT_TRUE(EmsDeviceOpens("EMMXXXX0"));
  EXPECT_TRUE(EmsDeviceOpens("emmxxxx0"));
  EXPECT_FALSE(EmsDeviceOpens("EMMXXXX"));
  EXPECT_FALSE(EmsDeviceOpens("EMMQXXX0"));
  EmsInit(0);
  EXPECT_FALSE(EmsDeviceOpens("EMMXXXX0"));
  uint16_t segment = 0x1234, handle = 0;
  EXPECT_NE(Ems41PageFrame(segment), kEmsOk);
  EXPECT_NE(Ems43Allocate(1, handle), kEmsOk);
}

// The frame is a mapping of the pages themselves: what is copied in through one window
// is there when the page is mapped into another one.
TEST(Ems, FrameWindowsShowThePagesThemselves) {
  EmsInit(256);
  uint16_t segment = 0, handle = 0;
  ASSERT_EQ(Ems41PageFrame(segment), kEmsOk);
  EXPECT_EQ(segment, kEmsFrameSegment);
  uint8_t* frame = EmsFramePointer(segment);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(frame), 0x00007E00000E0000u) << "the frame has a fixed place";
  EXPECT_EQ(EmsFramePointer(0xD000), nullptr);

  ASSERT_EQ(Ems43Allocate(3, handle), kEmsOk);
  for (uint16_t logical = 0; logical < 3; ++logical) {
    ASSERT_EQ(Ems44Map(handle, logical, 0), kEmsOk);
    std::memset(frame, 'a' + logical, kPage);
  }
  for (uint8_t physical = 0; physical < kEmsPhysicalPages; ++physical) {
    // Runs the pages backwards over the windows: physical 0, 1, 2 and 3 get logical 2, 1, 0 and 2.
    // The letters were all written through window 0, so finding them elsewhere shows that the
    // mapping moves the page itself.
    uint16_t logical = static_cast<uint16_t>(2 - physical % 3);
    ASSERT_EQ(Ems44Map(handle, logical, physical), kEmsOk);
    uint8_t* window = frame + physical * kPage;
    EXPECT_EQ(window[0], 'a' + logical) << "physical page " << int{physical};
    EXPECT_EQ(window[kPage - 1], 'a' + logical) << "physical page " << int{physical};
  }
  // Two windows on one page are the same memory.
  ASSERT_EQ(Ems44Map(handle, 1, 2), kEmsOk);
  ASSERT_EQ(Ems44Map(handle, 1, 3), kEmsOk);
  frame[2 * kPage + 7] = 'Z';
  EXPECT_EQ(frame[3 * kPage + 7], 'Z');
  EXPECT_EQ(Ems45Free(handle), kEmsOk);
}

TEST(Ems, StatusOfEachServiceOnBadRequests) {
  EmsInit(64);  // four pages
  uint16_t handle = 0, other = 0;
  EXPECT_EQ(Ems43Allocate(0, handle), kEmsZeroPages);
  EXPECT_EQ(Ems43Allocate(5, handle), kEmsMorePagesThanExist);
  ASSERT_EQ(Ems43Allocate(3, handle), kEmsOk);
  EXPECT_EQ(EmsFreePages(), 1);
  // Two pages exceed the one still free but not the four that exist, so the status differs from
  // that of the request for five above.
  EXPECT_EQ(Ems43Allocate(2, other), kEmsNotEnoughPages);
  EXPECT_EQ(Ems44Map(handle, 3, 0), kEmsBadLogicalPage);
  EXPECT_EQ(Ems44Map(handle, 0, 4), kEmsBadPhysicalPage);
  EXPECT_EQ(Ems44Map(0x77, 0, 0), kEmsBadHandle);
  EXPECT_EQ(Ems48RestorePageMap(handle), kEmsNoSavedMap);
  EXPECT_EQ(Ems47SavePageMap(handle), kEmsOk);
  EXPECT_EQ(Ems47SavePageMap(handle), kEmsMapAlreadySaved);
  EXPECT_EQ(Ems48RestorePageMap(handle), kEmsOk);
  EXPECT_EQ(Ems45Free(handle), kEmsOk);
  EXPECT_EQ(EmsFreePages(), 4);
  // The first free ended the handle, so a second free and a map both report a bad handle.
  EXPECT_EQ(Ems45Free(handle), kEmsBadHandle);
  EXPECT_EQ(Ems44Map(handle, 0, 0), kEmsBadHandle);
}

TEST(Ems, RestoredPageMapShowsTheSavedPages) {
  EmsInit(128);
  uint16_t handle = 0, segment = 0;
  ASSERT_EQ(Ems41PageFrame(segment), kEmsOk);
  uint8_t* frame = EmsFramePointer(segment);
  ASSERT_EQ(Ems43Allocate(2, handle), kEmsOk);
  ASSERT_EQ(Ems44Map(handle, 0, 0), kEmsOk);
  frame[0] = 'A';
  ASSERT_EQ(Ems44Map(handle, 1, 0), kEmsOk);
  frame[0] = 'B';
  // Saved while window 0 shows page 1. Page 0 is then mapped and reads 'A'; the restore brings
  // page 1 back with its 'B', without writing to either page.
  ASSERT_EQ(Ems47SavePageMap(handle), kEmsOk);
  ASSERT_EQ(Ems44Map(handle, 0, 0), kEmsOk);
  EXPECT_EQ(frame[0], 'A');
  ASSERT_EQ(Ems48RestorePageMap(handle), kEmsOk);
  EXPECT_EQ(frame[0], 'B');
  Ems45Free(handle);
}

// Pages of a freed handle come back empty to the next owner, whichever pages it gets.
TEST(Ems, FreedPagesAreReusedAndCleared) {
  EmsInit(64);
  uint16_t a = 0, b = 0, c = 0, segment = 0;
  ASSERT_EQ(Ems41PageFrame(segment), kEmsOk);
  uint8_t* frame = EmsFramePointer(segment);
  ASSERT_EQ(Ems43Allocate(1, a), kEmsOk);
  ASSERT_EQ(Ems43Allocate(2, b), kEmsOk);
  for (uint16_t logical = 0; logical < 2; ++logical) {
    ASSERT_EQ(Ems44Map(b, logical, 0), kEmsOk);
    std::memset(frame, 0x5A, kPage);
  }
  ASSERT_EQ(Ems45Free(b), kEmsOk);
  // Handle a holds one of the four pages. A request for three takes all the others, so it must
  // include the two that b filled with 0x5A.
  ASSERT_EQ(Ems43Allocate(3, c), kEmsOk);
  for (uint16_t logical = 0; logical < 3; ++logical) {
    ASSERT_EQ(Ems44Map(c, logical, 1), kEmsOk);
    // Window 1 runs from frame[kPage] to frame[2 * kPage - 1]; its first and last byte stand for
    // the whole page.
    EXPECT_EQ(frame[kPage], 0) << "logical page " << logical;
    EXPECT_EQ(frame[2 * kPage - 1], 0) << "logical page " << logical;
  }
  Ems45Free(a);
  Ems45Free(c);
}

}  // namespace
