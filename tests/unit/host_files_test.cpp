// Host files under DOS names: drives for paths outside every mapped drive, whole long
// names, files that are not regular files, and write failures of a full or read-only disk.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "child_process.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "sample_system.h"
#include "util/files.h"

using namespace testing_support;

namespace {

// Sets a variable for the test's length and puts the old value back.
struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved)
      setenv(name, saved->c_str(), 1);
    else
      unsetenv(name);
  }
  const char* name;
  std::optional<std::string> saved;
};

TEST(HostDrives, PathsOutsideEveryMappedDriveGetADriveThatMapsBack) {
  TempDir cdrive, outside;
  mkdir((outside / "Mixed").c_str(), 0755);
  WriteText(outside / "Mixed/Prog", "x");
  WriteText(cdrive / "File", "x");
  struct Case {
    const char* driveZ;  // DOS_DRIVE_Z, or nullptr
    char rootDrive;      // the drive that then stands for the host's root
  };
  for (Case c : {Case{nullptr, 'Z'}, Case{"/nonexistent-z", 'Y'}}) {
    ScopedEnv driveC("DOS_DRIVE_C", cdrive.path().c_str());
    ScopedEnv driveZ("DOS_DRIVE_Z", c.driveZ);
    for (const std::string& host : {cdrive.path(), cdrive / "File", outside / "Mixed/Prog", outside.path(),
                                     std::string("/")}) {
      std::string dos = plat::DosFormOfHostPath(host);
      EXPECT_EQ(plat::HostPath(dos), host) << host << " as " << dos;
      bool onC = host.rfind(cdrive.path(), 0) == 0;
      EXPECT_EQ(dos[0], onC ? 'C' : c.rootDrive) << host;
    }
    // The current directory outside the drives is on the root drive, and relative names
    // are found from there.
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(outside.path().c_str()), 0);
    EXPECT_EQ(plat::CurrentDrive(), c.rootDrive);
    EXPECT_EQ(plat::HostPath("MIXED\\PROG"), outside / "Mixed/Prog");
    EXPECT_TRUE(FileExists(plat::FullDosPath("MIXED\\PROG")));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
}

TEST(HostNames, LongNamesAreFoundAndOpenedWhole) {
  TempDir dir;
  // A directory whose DOS name is well over the 79 characters a DOS search took.
  std::string host = dir.path();
  while (plat::DosFormOfHostPath(host).size() < 200) host += "/long-directory-name";
  std::filesystem::create_directories(host);
  std::string dos = plat::DosFormOfHostPath(host) + "\\";
  WriteText(host + "/exitinfo.1", "x");
  EXPECT_TRUE(FileExists(dos + "EXITINFO.1"));
  EXPECT_FALSE(FileExists(dos + "EXITINFO.2"));
  plat::TextFile f;
  ASSERT_EQ(plat::TextCreate(f, dos + "error.tk"), 0);
  plat::TextWriteLine(f, "one");
  plat::TextClose(f);
  ASSERT_EQ(plat::TextAppend(f, dos + "ERROR.TK"), 0);
  plat::TextWriteLine(f, "two");
  plat::TextClose(f);
  EXPECT_EQ(ReadText(host + "/error.tk"), "one\r\ntwo\r\n");
  EXPECT_EQ(DirWithBackslash(dos + "SUB"), dos + "SUB\\");
  // Changed to whole: the name without its backslash, a drive's root with it.
  EXPECT_EQ(DirWithoutBackslash(dos), dos.substr(0, dos.size() - 1));
  EXPECT_EQ(DirWithoutBackslash("C:\\"), "C:\\");
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_TRUE(plat::ChangeDirectory(DirWithoutBackslash(dos)));
  EXPECT_EQ(std::filesystem::current_path().string(), host);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(HostNames, ACaseBlindMatchIsLookedUpAgainOnceItIsGone) {
  TempDir dir;
  std::string dos = plat::DosFormOfHostPath(dir.path()) + "\\";
  mkdir((dir / "Ezy").c_str(), 0755);
  WriteText(dir / "Ezy/Users.Bbs", "x");
  EXPECT_EQ(plat::HostPath(dos + "EZY\\USERS.BBS"), dir / "Ezy/Users.Bbs");
  // Renamed meanwhile: the earlier answer is not used, nor is it while an exact name exists.
  std::filesystem::rename(dir / "Ezy", dir / "eZY");
  EXPECT_EQ(plat::HostPath(dos + "EZY\\USERS.BBS"), dir / "eZY/Users.Bbs");
  mkdir((dir / "EZY").c_str(), 0755);
  EXPECT_EQ(plat::HostPath(dos + "EZY\\USERS.BBS"), dir / "EZY/USERS.BBS");
}

// Something other than a regular file in a file's place, made at path.
bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }
bool MakeSocket(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  path.copy(addr.sun_path, path.size());
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}
bool MakeDevice(const std::string& path) { return symlink("/dev/null", path.c_str()) == 0; }
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

TEST(HostNames, OnlyRegularFilesOpenAndNothingElseBlocks) {
  // A short directory: a socket's name must fit its address.
  char tmpl[] = "/tmp/vurirud-files.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  struct Kind {
    const char* name;
    bool (*make)(const std::string&);
  };
  for (Kind kind : {Kind{"fifo", MakeFifo}, Kind{"socket", MakeSocket}, Kind{"device", MakeDevice},
                    Kind{"directory", MakeDirectory}}) {
    std::string host = dir + "/" + kind.name;
    ASSERT_TRUE(kind.make(host)) << kind.name;
    std::string dos = plat::DosFormOfHostPath(host);
    plat::RecordFile r;
    plat::TextFile t;
    EXPECT_EQ(plat::OpenRecordFile(r, dos, 128, 0x40), 5) << kind.name;
    EXPECT_EQ(plat::CreateRecordFile(r, dos, 128), 5) << kind.name;
    EXPECT_EQ(plat::TextOpenRead(t, dos), 5) << kind.name;
    EXPECT_EQ(plat::TextAppend(t, dos), 5) << kind.name;
    EXPECT_EQ(plat::TextCreate(t, dos), 5) << kind.name;
  }
  std::filesystem::remove_all(dir);
}

TEST(HostWrites, NoRoomNoInodeAndReadOnlyDisksAreWriteFailures) {
  EXPECT_EQ(plat::DosCodeFromErrno(ENOSPC), 101);
  EXPECT_EQ(plat::DosCodeFromErrno(EDQUOT), 101);
  EXPECT_EQ(plat::DosCodeFromErrno(EROFS), 101);
  TempDir dir;
  struct Case {
    const char* disk;
    int (*act)(const std::string& dos);
    int code;
  };
  auto create = [](const std::string& dos) {
    plat::RecordFile f;
    return static_cast<int>(plat::CreateRecordFile(f, dos + "NEW.DAT", 128));
  };
  auto write = [](const std::string& dos) {
    plat::RecordFile f;
    uint8_t rc = plat::CreateRecordFile(f, dos + "NEW.DAT", 4096);
    std::vector<char> block(4096, 'x');
    for (int i = 0; rc == 0 && i < 8; ++i) rc = plat::WriteRecords(f, block.data(), 1);
    return static_cast<int>(rc);
  };
  for (Case c : {Case{"size=64k,nr_inodes=1", create, 101}, Case{"size=8k", write, 101}, Case{"ro", create, 101}}) {
    int rc = InChild([&] {
      if (!MountSmallDisk(dir.path(), c.disk)) return 200;
      return c.act(plat::DosFormOfHostPath(dir.path()) + "\\");
    });
    if (rc == 200) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(rc, c.code) << c.disk;
  }
}

TEST(HostWrites, ATextLineIsWrittenWholeOrNotAtAll) {
  TempDir dir;
  int rc = InChild([&] {
    if (!MountSmallDisk(dir.path(), "size=4k")) return 200;
    std::string dos = plat::DosFormOfHostPath(dir.path()) + "\\";
    WriteText(dir / "log", std::string(4000, 'a') + "\r\n");
    plat::TextFile f;
    if (plat::TextAppend(f, dos + "LOG") != 0) return 1;
    // Fits the first page's rest only in part: nothing of it may stay.
    uint8_t e = plat::TextWriteLine(f, std::string(3000, 'b'));
    uint8_t closed = plat::TextClose(f);
    if (ReadText(dir / "log") != std::string(4000, 'a') + "\r\n") return 2;
    return static_cast<int>(e != 0 ? e : closed);
  });
  if (rc == 200) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(rc, 101);
}

}  // namespace
