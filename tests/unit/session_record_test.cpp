// The session record: field offsets, local defaults, the drop file read and written back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "sample_system.h"
#include "startup/session.h"
#include "util/files.h"

using namespace testing_support;

namespace {

// Exercises the session record as a block of bytes with typed fields, and its passage from the
// drop file into SessionRecord and back. The fixture points both system and home path at a
// temporary directory, clears the record and selects node 1, so ReadExitInfo and WriteExitInfo
// work on exitinfo.1 there unless a test changes the node. Failures come back as exit codes
// through FailureOf, with 0 for success.
class DropFile : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemPath = HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
    SessionRecord = {};
    NodeNumber = 1;
    plat::ErrorPending = false;
  }
  // Runs f and returns the run-time failure's code, 0 when none.
  static int FailureOf(const std::function<void()>& f) { return ExitCodeOf(f); }
  TempDir dir;
};

// The bytes run 7, 38, 69 and so on modulo 256. As 31 is odd, they repeat only after 256 steps, so
// data shifted by a few bytes does not compare equal.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + 7);
  return v;
}

TEST(SessionFields, OffsetsAndStringCapacity) {
  SessionRecordImage r;
  // Numbers are stored low byte first: 1234h at offset 274 gives 34h, then 12h.
  r.Set(ExitInfo::TimeLeft, uint16_t{0x1234});
  EXPECT_EQ(r.bytes[274], 0x34);
  EXPECT_EQ(r.bytes[275], 0x12);
  // -2 is FFFFFFFEh, so the four bytes from 929 are FE FF FF FF.
  r.Set(ExitInfo::TimeOn, int32_t{-2});
  EXPECT_EQ(r.bytes[929], 0xFE);
  EXPECT_EQ(r.bytes[932], 0xFF);
  // A string field starts with its length byte, here at 45; 50 letters are cut to the field's 35.
  r.Set(ExitInfo::Handle, std::string(50, 'h'));
  EXPECT_EQ(r.bytes[45], 35);
  EXPECT_EQ(r.Get(ExitInfo::Handle), std::string(35, 'h'));
  r.bytes[137] = 200;  // a length byte beyond the capacity reads as the capacity
  EXPECT_EQ(r.Get(ExitInfo::Location).size(), 25u);
}

TEST(SessionFields, LocalDefaultsComeFromTheConstants) {
  Constants = {};
  Constants.Set(ConstantsField::SysopName, "Sysop Name");
  Constants.Set(ConstantsField::SysopAlias, "Alias");
  Constants.Set(ConstantsField::SysopLocation, std::string(30, 'L'));
  // The defaults also change Config: the 20 minutes set here must come out as 5.
  Config.Set(ConfigField::InactivityMinutes, uint8_t{20});
  SessionRecord = {};
  ApplyLocalDefaults();
  EXPECT_EQ(SessionRecord.Get(ExitInfo::UserName), "Sysop Name");
  EXPECT_EQ(SessionRecord.Get(ExitInfo::Handle), "Alias");
  EXPECT_EQ(SessionRecord.Get(ExitInfo::Location), std::string(25, 'L'));
  EXPECT_EQ(SessionRecord.Get(ExitInfo::SecurityLevel), 60000);
  EXPECT_EQ(SessionRecord.Get(ExitInfo::TimeLeft), 100);
  EXPECT_EQ(SessionRecord.Get(ExitInfo::BaudRate), 0);
  EXPECT_EQ(SessionRecord.Get(ExitInfo::ComPort), 0);
  EXPECT_EQ(Config.Get(ConfigField::InactivityMinutes), 5);
}

TEST_F(DropFile, LongerFileGivesItsFirst1028BytesAndWritesBackExactly1028) {
  // The 472 bytes beyond the record are dropped by the read and do not return with the write.
  auto bytes = Pattern(1500);
  WriteBytes(dir / "exitinfo.1", bytes);
  ReadExitInfo();
  EXPECT_TRUE(std::equal(SessionRecord.bytes.begin(), SessionRecord.bytes.end(), bytes.begin()));
  WriteExitInfo();
  auto back = ReadBytes(dir / "exitinfo.1");
  ASSERT_EQ(back.size(), 1028u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
}

TEST_F(DropFile, MissingFileKeepsTheDefaultsAndNodeZeroUsesExitinfo0) {
  // With no file to read, this value must survive ReadExitInfo.
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{100});
  NodeNumber = 0;
  ReadExitInfo();
  EXPECT_EQ(SessionRecord.Get(ExitInfo::TimeLeft), 100);
  WriteExitInfo();
  EXPECT_TRUE(PathExists(dir / "exitinfo.0"));
}

// 1000 bytes are 28 short of a record. The failure has code 100 and leaves ErrorPending set.
TEST_F(DropFile, ShortFileIsAReadError) {
  WriteBytes(dir / "exitinfo.1", Pattern(1000));
  EXPECT_EQ(FailureOf(ReadExitInfo), 100);
  EXPECT_TRUE(plat::ErrorPending);
}

// The record cannot be written whole: a file size limit (which binds root too) stops the
// write after 512 bytes. The old record stays, and no temporary file is left behind.
TEST_F(DropFile, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  auto old = Pattern(1028);
  WriteBytes(dir / "exitinfo.1", old);
  // The record now differs from the old file, so an unchanged file cannot be taken for a
  // successful write.
  SessionRecord.Set(ExitInfo::TimeLeft, uint16_t{1});
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, which lets the saved value be put back
  // without special rights.
  rlimit small = saved;
  small.rlim_cur = 512;
  auto oldXfsz = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The code is kept and checked later, because the limit and the signal setting hold for the
  // whole process and must be restored before a check can write its own output.
  const int code = FailureOf(WriteExitInfo);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldXfsz);
  EXPECT_EQ(code, 101) << "a disk write error";
  EXPECT_EQ(ReadBytes(dir / "exitinfo.1"), old);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"exitinfo.1"}) << "the temporary file is gone";
}

}  // namespace
