// The DOS file layer on the host: paths, directory search, text and record files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "sample_system.h"
#include "util/files.h"

using namespace testing_support;

namespace {

// Checks the DOS file layer against real files: drive E: is mapped to a temporary directory
// through an environment variable, files are made there with host calls, then reached by their DOS
// names. Each test gets its own fixture object and so an empty drive. Results are compared as host
// paths, file contents or DOS error codes.
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DOS_DRIVE_E", dir.path().c_str(), 1); }
  void TearDown() override { unsetenv("DOS_DRIVE_E"); }
  // Built before SetUp reads its path and destroyed after TearDown, so the mapping does not
  // outlive the directory.
  TempDir dir;
};

TEST_F(DosFiles, PathsResolveCaseBlindThroughDriveMapping) {
  mkdir((dir / "Ezy").c_str(), 0755);
  WriteText(dir / "Ezy/Users.Bbs", "x");
  EXPECT_EQ(plat::HostPath("E:\\EZY\\USERS.BBS"), dir / "Ezy/Users.Bbs");
  EXPECT_EQ(plat::HostPath("e:/ezy/users.bbs"), dir / "Ezy/Users.Bbs");
  // A missing component keeps the spelling given.
  EXPECT_EQ(plat::HostPath("E:\\EZY\\TKLOG.1"), dir / "Ezy/TKLOG.1");
  EXPECT_EQ(plat::HostPath("Q:\\X"), "");
  // The single dot vanishes, b and the double dot cancel out, and the rest is put in upper case.
  EXPECT_EQ(plat::FullDosPath("E:\\a\\.\\b\\..\\c"), "E:\\A\\C");
  EXPECT_EQ(plat::DosFormOfHostPath(dir / "Ezy"), "E:\\EZY");
}

TEST_F(DosFiles, DirectorySearchTellsMissingDirectoryFromNoMatch) {
  WriteText(dir / ".hidden", "");
  mkdir((dir / "sub").c_str(), 0755);
  EXPECT_TRUE(FileExists("E:\\SUB"));
  EXPECT_TRUE(FileExists("E:\\.HID*"));
  EXPECT_TRUE(FileExists("E:\\S?B"));
  EXPECT_FALSE(FileExists("E:\\NONE"));
  // DOS code 18 means no more files: the directory exists but nothing matches. Code 3 is path not
  // found, given for a missing directory and for an unmapped drive alike.
  EXPECT_EQ(FileSearchResult("E:\\NONE"), 18);
  EXPECT_EQ(FileSearchResult("E:\\NODIR\\FILE"), 3);
  EXPECT_EQ(FileSearchResult("Q:\\FILE"), 3);
}

TEST_F(DosFiles, TextFilesReadCrLfAndLfStopAtEofMarkAndCutLongLines) {
  // Covers CR LF, a lone LF and a lone CR as line ends. The 0x1A byte ends the text, so "last"
  // counts as a line without a line end and "ignored" is never returned.
  WriteText(dir / "t.txt", "one\r\ntwo\nthree\r" + std::string(300, 'x') + "\nlast\x1aignored\r\n");
  plat::TextFile f;
  ASSERT_EQ(plat::TextOpenRead(f, "E:\\T.TXT"), 0);
  std::vector<std::string> lines;
  std::string line;
  uint8_t err = 0;
  while (plat::TextReadLine(f, line, err)) lines.push_back(line);
  EXPECT_EQ(err, 0);
  // Five, not six: the 45 characters beyond 255 are dropped rather than returned as a line of
  // their own.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "one");
  EXPECT_EQ(lines[1], "two");
  EXPECT_EQ(lines[2], "three");
  EXPECT_EQ(lines[3], std::string(255, 'x'));
  EXPECT_EQ(lines[4], "last");
  plat::TextClose(f);
}

TEST_F(DosFiles, AppendStartsAtTheEofMarkInTheLastRecord) {
  // The first mark is at offset 5, and writing starts there, replacing both marks. Text put after
  // them would be lost to a reader that stops at the mark.
  WriteText(dir / "log", "old\r\n\x1a\x1a");
  plat::TextFile f;
  ASSERT_EQ(plat::TextAppend(f, "E:\\LOG"), 0);
  plat::TextWriteLine(f, "new");
  plat::TextClose(f);
  EXPECT_EQ(ReadText(dir / "log"), "old\r\nnew\r\n");
  // A mark further back than 128 bytes is left alone.
  WriteText(dir / "log2", "a\x1a" + std::string(200, 'b'));
  ASSERT_EQ(plat::TextAppend(f, "E:\\LOG2"), 0);
  plat::TextWrite(f, "c");
  plat::TextClose(f);
  EXPECT_EQ(ReadText(dir / "log2"), "a\x1a" + std::string(200, 'b') + "c");
}

TEST_F(DosFiles, RecordFilesReadWholeRecordsOnly) {
  // 300 bytes hold two records of 128, with 44 bytes over that are not counted.
  WriteBytes(dir / "rec", std::vector<unsigned char>(300, 7));
  plat::RecordFile f;
  ASSERT_EQ(plat::OpenRecordFile(f, "E:\\REC", 128, 0x40), 0);
  uint32_t count = 0;
  plat::RecordCount(f, count);
  EXPECT_EQ(count, 2u);
  unsigned char buf[128];
  EXPECT_EQ(plat::ReadRecords(f, buf, 1), 0);
  // Records count from zero, so 2 is just past the last whole one. The seek succeeds; the read
  // fails because only 44 bytes remain.
  EXPECT_EQ(plat::SeekRecord(f, 2), 0);
  EXPECT_EQ(plat::ReadRecords(f, buf, 1), plat::kDosReadError);
  plat::CloseRecordFile(f);
  EXPECT_EQ(plat::ReadRecords(f, buf, 1), plat::kDosFileNotOpen) << "closed";
}

// What the host's failures come back as, from real operations.
TEST_F(DosFiles, HostFailuresAsDosCodes) {
  mkdir((dir / "sub").c_str(), 0755);
  plat::RecordFile f;
  // Only the last name is missing here; in the next call its directory is missing too, which gives
  // a different code.
  EXPECT_EQ(plat::OpenRecordFile(f, "E:\\MISSING", 128, 0x40), plat::kDosFileNotFound);
  EXPECT_EQ(plat::OpenRecordFile(f, "E:\\NODIR\\X", 128, 0x40), plat::kDosPathNotFound);
  EXPECT_EQ(plat::OpenRecordFile(f, "E:\\SUB", 128, 0x40), plat::kDosAccessDenied) << "a directory";
  EXPECT_EQ(plat::CreateRecordFile(f, "E:\\SUB", 128), plat::kDosAccessDenied) << "a directory";
  unsigned char buf[128];
  // The same f has been through four failed calls, so this also shows that a failed open or create
  // leaves it closed.
  EXPECT_EQ(plat::ReadRecords(f, buf, 1), plat::kDosFileNotOpen) << "never opened";
}

}  // namespace
