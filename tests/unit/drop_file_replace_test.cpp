// The drop file's write-back keeps what the BBS set up for it: a link and its target, the
// file's mode and owner, a directory the door may not write to; a failure leaves the old
// record whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "child_process.h"
#include "door_process.h"
#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "sample_system.h"
#include "startup/session.h"

using namespace testing_support;

namespace {

std::vector<unsigned char> Record(unsigned char fill) { return std::vector<unsigned char>(1028, fill); }

// Writes the record with every byte `fill` back to dir's exitinfo.1; the failure's code or 0.
int WriteBack(const std::string& dir, unsigned char fill) {
  SystemPath = HomePath = plat::DosFormOfHostPath(dir) + "\\";
  NodeNumber = 1;
  SessionRecord.bytes.fill(fill);
  return testing_support::ExitCodeOf(WriteExitInfo);
}

// Names in dir besides the ones given: a temporary file left behind shows here.
std::vector<std::string> Others(const std::string& dir, std::vector<std::string> known) {
  std::vector<std::string> others;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

struct stat StatOf(const std::string& path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st;
}

TEST(DropFileReplace, ModeAndOwnerStayAndNoTemporaryFileRemains) {
  for (mode_t mode : {0664u, 0600u, 0640u}) {
    TempDir dir;
    WriteBytes(dir / "exitinfo.1", Record(1));
    chmod((dir / "exitinfo.1").c_str(), mode);
    if (geteuid() == 0) {
      ASSERT_EQ(chown((dir / "exitinfo.1").c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(WriteBack(dir.path(), 2), 0);
    struct stat st = StatOf(dir / "exitinfo.1");
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, kNobody);
    }
    EXPECT_EQ(ReadBytes(dir / "exitinfo.1"), Record(2));
    EXPECT_TRUE(Others(dir.path(), {"exitinfo.1"}).empty());
  }
}

TEST(DropFileReplace, ALinkStaysALinkAndItsTargetGetsTheRecord) {
  TempDir dir, elsewhere;
  WriteBytes(elsewhere / "node1.dat", Record(1));
  chmod((elsewhere / "node1.dat").c_str(), 0660);
  // One absolute link and one relative link through a second link.
  ASSERT_EQ(symlink((elsewhere / "node1.dat").c_str(), (dir / "hop").c_str()), 0);
  ASSERT_EQ(symlink("hop", (dir / "exitinfo.1").c_str()), 0);
  ASSERT_EQ(WriteBack(dir.path(), 3), 0);
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "exitinfo.1").st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "hop").st_mode));
  EXPECT_EQ(ReadBytes(elsewhere / "node1.dat"), Record(3));
  EXPECT_EQ(StatOf(elsewhere / "node1.dat").st_mode & 07777, 0660u);
  EXPECT_TRUE(Others(dir.path(), {"exitinfo.1", "hop"}).empty());
  EXPECT_TRUE(Others(elsewhere.path(), {"node1.dat"}).empty());
}

TEST(DropFileReplace, UnwritableDirectoryWithAWritableFileIsRewrittenInPlace) {
  if (!CanDropRoot()) GTEST_SKIP() << "needs root to run the door as another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0555);  // root's: nobody may not create files here
  WriteBytes(dir / "exitinfo.1", Record(1));
  chmod((dir / "exitinfo.1").c_str(), 0666);
  ino_t inode = StatOf(dir / "exitinfo.1").st_ino;
  int rc = InChild([&] { return BecomeNobody() ? WriteBack(dir.path(), 4) : 200; });
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadBytes(dir / "exitinfo.1"), Record(4));
  EXPECT_EQ(StatOf(dir / "exitinfo.1").st_ino, inode);
  // Neither the directory nor the file may be written: an access failure, the record whole.
  chmod(dir.path().c_str(), 0555);
  chmod((dir / "exitinfo.1").c_str(), 0644);
  rc = InChild([&] { return BecomeNobody() ? WriteBack(dir.path(), 5) : 200; });
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(rc, 5);
  EXPECT_EQ(ReadBytes(dir / "exitinfo.1"), Record(4));
}

TEST(DropFileReplace, FullDiskIsAWriteFailureAndLeavesTheOldRecordWhole) {
  TempDir dir;
  // Room for the old record and hardly more: the new one cannot be written beside it.
  int rc = InChild([&] {
    if (!MountSmallDisk(dir.path(), "size=8k")) return 200;
    WriteBytes(dir / "exitinfo.1", Record(1));
    WriteBytes(dir / "filler", std::vector<unsigned char>(4096, 0));
    int code = WriteBack(dir.path(), 6);
    if (ReadBytes(dir / "exitinfo.1") != Record(1)) return 201;
    if (!Others(dir.path(), {"exitinfo.1", "filler"}).empty()) return 202;
    return code;
  });
  if (rc == 200) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(rc, 101);
}

// The real door's write-back as the system calls show it: the temporary file's record is
// on the disk (fsync) before the file takes the drop file's name, so a crash between leaves
// the old record or the new one, never an empty file.
TEST(DropFileReplace, TheNewRecordIsOnTheDiskBeforeItTakesTheName) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3 --exitinfo 1 --baud 38400 --comport 1"));
  const std::string trace = dir / "trace.txt";
  DoorOptions o;
  o.binary = "strace";
  o.args = {"-f", "-o", trace, "-e", "trace=openat,fsync,fdatasync,close,rename,renameat,renameat2", VURIRUD_BINARY};
  o.cwd = dir.path();
  // A sanitizer build's leak check cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env = {{"EZY", dir.path()}, {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
  o.caller = CallerLine::Socket;
  DoorProcess door;
  ASSERT_TRUE(door.Start(o));
  ASSERT_TRUE(door.WaitCallerText("\x1b[16;67H    1", 20000));
  door.SendCaller("\x1b");
  ASSERT_EQ(door.Wait(20000), 0);

  // From the temporary file's creation to its rename: its descriptor is synced, then closed.
  // strace writes the creation as: openat(AT_FDCWD, "<dir>/.exitinfo.1.XXXXXX", ...O_CREAT...) = <fd>
  std::istringstream lines(ReadText(trace));
  std::string line, temp, fd;
  std::vector<std::string> steps;
  while (std::getline(lines, line)) {
    const size_t name = line.find("/.exitinfo.1.");
    const size_t result = line.rfind(") = ");
    if (temp.empty() && line.find("openat(") != std::string::npos && line.find("O_CREAT") != std::string::npos &&
        name != std::string::npos && result != std::string::npos) {
      const size_t open = line.rfind('"', name) + 1;
      temp = line.substr(open, line.find('"', name) - open);
      fd = line.substr(result + 4);
      steps.push_back("create");
    } else if (!temp.empty() && (line.find("fsync(" + fd + ")") != std::string::npos ||
                                 line.find("fdatasync(" + fd + ")") != std::string::npos)) {
      steps.push_back("sync");
    } else if (!temp.empty() && line.find("close(" + fd + ")") != std::string::npos) {
      steps.push_back("close");
    } else if (!temp.empty() && line.find("rename") != std::string::npos && line.find(temp) != std::string::npos) {
      steps.push_back("rename");
      break;
    }
  }
  std::string order;
  for (const std::string& s : steps) order += s + " ";
  EXPECT_EQ(order, "create sync close rename ") << ReadText(trace);
}

}  // namespace
