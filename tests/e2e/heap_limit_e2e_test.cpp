// The real door under a tight address-space limit (RLIMIT_AS of 64 MB, as ulimit -v sets
// it): it serves a caller and ends normally, and a heap request beyond the limit (the fault
// door's) ends as the run-time failure 203 through the error handler, never by an abort.
#include <gtest/gtest.h>

#include <string>

#include "door_process.h"
#include "sample_system.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_LIMIT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_LIMIT_SANITIZED 1
#endif

using namespace testing_support;

namespace {

constexpr int kTimeout = 20000;
const std::string kLimit = "--as=" + std::to_string(64 << 20);
const std::string kFaultDoor = std::string(TEST_PROGRAMS_DIR) + "/fault_door";

// The door, or the fault door, with a remote caller, under the limit.
DoorOptions LimitedDoor(const TempDir& dir, const std::string& program) {
  DoorOptions o;
  o.binary = "prlimit";
  o.args = {kLimit, program};
  o.cwd = dir.path();
  o.env = {{"EZY", dir.path()}};
  o.caller = CallerLine::Socket;
  return o;
}

#define SKIP_UNDER_SANITIZER()                                                             \
  do {                                                                                     \
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit in 64 MB"; \
  } while (0)

#ifdef HEAP_LIMIT_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(HeapLimitE2E, TheDoorServesACallerUnder64MegabytesOfAddressSpace) {
  SKIP_UNDER_SANITIZER();
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 300 --exitinfo 1 --baud 38400 --comport 1 --security 100 --screens " SOURCE_DIR
                                     "/screens"));
  DoorProcess door;
  ASSERT_TRUE(door.Start(LimitedDoor(dir, VURIRUD_BINARY)));
  ASSERT_TRUE(door.WaitCallerText("\x1b[16;67H    1", kTimeout)) << door.SysopScreen().ScreenText();
  door.SendCaller("6");  // the next page, and the last of 300 users
  ASSERT_TRUE(door.WaitCallerText("\x1b[16;67H   16", kTimeout)) << door.SysopScreen().ScreenText();
  door.SendCaller("\x1b");
  EXPECT_EQ(door.Wait(kTimeout), 0) << door.SysopScreen().ScreenText();
  const std::string log = ReadText(dir / "TKLOG.1");
  EXPECT_NE(log.find("Closing Session"), std::string::npos) << log;
  EXPECT_FALSE(PathExists(dir / "error.tk"));
}

TEST(HeapLimitE2E, ARequestBeyondTheLimitIsTheHeapOverflow203) {
  SKIP_UNDER_SANITIZER();
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 5 --exitinfo 1 --baud 38400 --comport 1"));
  const auto drop = ReadBytes(dir / "exitinfo.1");
  DoorProcess door;
  ASSERT_TRUE(door.Start(LimitedDoor(dir, kFaultDoor)));
  ASSERT_TRUE(door.WaitCallerText("FAULT DOOR READY", kTimeout)) << door.SysopScreen().ScreenText();
  door.SendCaller("h");
  EXPECT_EQ(door.Wait(kTimeout), 203);
  const std::string errors = PathExists(dir / "error.tk") ? ReadText(dir / "error.tk") : "";
  EXPECT_NE(errors.find(" CODE:203\r\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("0000:0000"), std::string::npos) << "the request's site is known: " << errors;
  EXPECT_NE(door.CallerBytes().find("[SYS] RunTimeError occured - Please dial again and inform the SysOp"),
            std::string::npos);
  EXPECT_FALSE(door.SysopScreen().Contains("RuNTiMe eRRoR")) << "the failure was handled";
  EXPECT_EQ(ReadBytes(dir / "exitinfo.1"), drop) << "the BBS's drop file is left whole";
}

}  // namespace
