// The shell's swap in process: the region (here blocks the test puts into the arena) goes
// out to EMS or to SWAP.$$$ and comes back byte for byte, its memory is away while the
// program runs, and the space is reserved and released as the swap module promises.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/dos/arena.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/ems.h"
#include "platform/dos/exit_chain.h"
#include "sample_system.h"
#include "sysop/swap.h"

using namespace testing_support;

namespace {

const std::string kProbe = TEST_PROGRAMS_DIR "/exec_probe";

// Kilobytes of a /proc status line's value ("  1234 kB").
long Kb(const std::string& value) { return std::strtol(value.c_str(), nullptr, 10); }

long OwnRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return Kb(line.substr(6));
  return -1;
}

// What the probe wrote: the value of key, or "" (several lines of one key are joined by
// commas).
std::string ProbeValue(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line, value;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) value += (value.empty() ? "" : ",") + line.substr(key.size() + 1);
  return value;
}

class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    plat::EmsInit(4096);
  }
  void TearDown() override {
    SwapRelease();
    for (void* block : blocks_) plat::ArenaFree(block);
    plat::SetTestDiskFree('C', std::nullopt);
    plat::SetTestDiskFree('D', std::nullopt);
    unsetenv("DOS_DRIVE_D");
    EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
  }

  // Puts bytes of noise into the arena and returns a copy of the whole region, block
  // headers included.
  std::vector<uint8_t> FillRegion(size_t bytes) {
    auto* p = static_cast<uint8_t*>(plat::ArenaAlloc(bytes));
    EXPECT_NE(p, nullptr);
    blocks_.push_back(p);
    std::mt19937 rng(static_cast<unsigned>(bytes));
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(rng());
    return Region();
  }
  static std::vector<uint8_t> Region() { return {plat::ArenaBase(), plat::ArenaTop()}; }
  std::string SwapPath() const { return dir_ / "SWAP.$$$"; }

  TempDir dir_;
  std::string oldCwd_;
  std::vector<void*> blocks_;
};

struct RoundTripCase {
  const char* name;
  uint32_t emsKb;
  bool inEms;
};

// 40 MB: the file gets whole 32 KB pieces and a short last one, EMS 2561 pages.
TEST_F(Swap, RoundTripIsExactAndMemoryIsAwayWhileTheProgramRuns) {
  constexpr size_t kBytes = 40 * 1024 * 1024 + 12345;
  const RoundTripCase cases[] = {{"EMS", 65536, true}, {"file", 0, false}};
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    plat::EmsInit(c.emsKb);
    std::vector<uint8_t> before = FillRegion(kBytes);
    ASSERT_TRUE(SwapPrepare(plat::ArenaTop(), "SWAP.$$$"));
    EXPECT_EQ(SwapBytes, static_cast<int32_t>(before.size()));
    EXPECT_EQ(SwapInEms, c.inEms);
    EXPECT_EQ(SwapInFile, !c.inEms);
    EXPECT_EQ(PathExists(SwapPath()), !c.inEms);

    const long rssBefore = OwnRssKb();
    const std::string out = dir_ / "probe.txt";
    setenv("PROBE_OUT", out.c_str(), 1);
    EXPECT_EQ(ExecWithSwap(kProbe, "one  two"), 0);
    unsetenv("PROBE_OUT");
    EXPECT_EQ(ProbeValue(out, "arg"), "one,two");
    const long rssDuring = Kb(ProbeValue(out, "parentrss"));
    EXPECT_LT(rssDuring, rssBefore - 36 * 1024) << "resident before: " << rssBefore << " kB";

    std::vector<uint8_t> after = Region();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "the region came back changed";
    if (!c.inEms) {
      struct stat st {};
      ASSERT_EQ(stat(SwapPath().c_str(), &st), 0);
      EXPECT_EQ(st.st_size, SwapBytes);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    SwapRelease();
    EXPECT_FALSE(SwapInEms || SwapInFile);
    EXPECT_FALSE(PathExists(SwapPath()));
    for (void* block : blocks_) plat::ArenaFree(block);
    blocks_.clear();
  }
}

// The program gets the door's environment and standard descriptors only; the signals the
// door ignores are default again.
TEST_F(Swap, ProgramGetsTheEnvironmentButNoOtherDescriptorOrIgnoredSignal) {
  FillRegion(100000);
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);  // as inherited from a BBS
  struct sigaction ignore {}, oldInt {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  const std::string out = dir_ / "probe.txt";
  setenv("PROBE_OUT", out.c_str(), 1);
  setenv("PROBE_ENV", "door's own", 1);
  ASSERT_TRUE(SwapPrepare(plat::ArenaTop(), "SWAP.$$$"));
  EXPECT_EQ(ExecWithSwap(kProbe, ""), 0);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  unsetenv("PROBE_OUT");
  unsetenv("PROBE_ENV");
  close(line[0]);
  close(line[1]);

  EXPECT_EQ(ProbeValue(out, "argc"), "1");
  EXPECT_EQ(ProbeValue(out, "env"), "door's own");
  EXPECT_EQ(ProbeValue(out, "fds"), "0,1,2");
  unsigned long ignored = std::strtoul(ProbeValue(out, "sigign").c_str(), nullptr, 16);
  for (int sig : {SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN})
    EXPECT_EQ((ignored >> (sig - 1)) & 1, 0u) << "signal " << sig << " still ignored";
}

// A program that cannot be started: the execute's error, and the region back as it was.
TEST_F(Swap, ProgramThatCannotRunGivesItsErrorAndTheRegionBack) {
  plat::EmsInit(0);
  const std::string plain = dir_ / "plain.txt";
  WriteText(plain, "not a program\n");
  chmod(plain.c_str(), 0644);
  const std::string noExec = dir_ / "noexec.sh";
  WriteText(noExec, "#!/bin/sh\n");
  chmod(noExec.c_str(), 0644);
  struct Case {
    std::string path;
    uint16_t result;
  };
  const Case cases[] = {{"", 2}, {"/nonexistent/sh", 2}, {dir_.path(), 5}, {plain, 5}, {noExec, 5}};
  std::vector<uint8_t> before = FillRegion(70000);
  for (const Case& c : cases) {
    SCOPED_TRACE("COMSPEC=\"" + c.path + "\"");
    ASSERT_TRUE(SwapPrepare(plat::ArenaTop(), "SWAP.$$$"));
    EXPECT_EQ(ExecWithSwap(c.path, ""), c.result);
    EXPECT_TRUE(Region() == before);
    SwapRelease();
    EXPECT_FALSE(PathExists(SwapPath()));
  }
}

TEST_F(Swap, WithoutSpaceNothingIsStarted) {
  plat::EmsInit(0);
  FillRegion(1000);
  EXPECT_FALSE(SwapPrepare(plat::ArenaTop(), ""));  // no EMS and no file name
  EXPECT_EQ(ExecWithSwap(kProbe, ""), 1);
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase(), "SWAP.$$$")) << "an empty region";
}

// Space was ready but the save fails (the file's descriptor gone, as a failing disk would
// fail it): nothing is started and the region stays where it is.
TEST_F(Swap, FailedSaveStartsNothing) {
  plat::EmsInit(0);
  const std::vector<uint8_t> before = FillRegion(100000);
  const std::string out = dir_ / "probe.txt";
  setenv("PROBE_OUT", out.c_str(), 1);
  ASSERT_TRUE(SwapPrepare(plat::ArenaTop(), "SWAP.$$$"));
  ASSERT_TRUE(SwapInFile);
  plat::CloseRecordFile(SwapFile);
  EXPECT_EQ(ExecWithSwap(kProbe, ""), kExecNotStarted);
  unsetenv("PROBE_OUT");
  EXPECT_FALSE(PathExists(out)) << "the program ran";
  EXPECT_TRUE(Region() == before);
}

TEST_F(Swap, EmsPagesForTheRegion) {
  const struct {
    int32_t bytes;
    uint16_t pages;
  } cases[] = {{1, 1}, {16384, 1}, {16385, 2}, {32768, 2}, {32769, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const uint16_t free = plat::EmsFreePages();
    ASSERT_TRUE(SwapPrepare(plat::ArenaBase() + c.bytes, ""));
    EXPECT_TRUE(SwapInEms);
    EXPECT_EQ(SwapBytes, c.bytes);
    EXPECT_EQ(free - plat::EmsFreePages(), c.pages);
    SwapRelease();
    EXPECT_EQ(plat::EmsFreePages(), free);
  }
}

TEST_F(Swap, FreeSpaceMustExceedTheRegion) {
  plat::EmsInit(0);
  plat::SetTestDiskFree('C', 5000);
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase() + 5000, "SWAP.$$$"));
  EXPECT_FALSE(PathExists(SwapPath()));
  EXPECT_TRUE(SwapPrepare(plat::ArenaBase() + 4999, "SWAP.$$$"));
  EXPECT_TRUE(PathExists(SwapPath()));
}

// A small file system mounted where the file goes (the drive's root has room enough): its
// own free space decides, and a disk that has less than it said refuses the shell at the
// prepare, leaving no file behind.
TEST_F(Swap, TheFileSystemWhereTheFileGoesDecides) {
  plat::EmsInit(0);
  const struct {
    const char* name;
    std::optional<int64_t> reported;  // the drive's free space as a test fixes it
    int32_t bytes;
    bool ready;
  } rows[] = {
      {"region larger than the small disk", std::nullopt, 1 << 20, false},
      {"region that fits", std::nullopt, 16 << 10, true},
      {"the disk has less than it reports", int64_t{1} << 40, 1 << 20, false},
  };
  const std::string small = dir_ / "small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int rc = InChild([&] {
      if (!MountSmallDisk(small, "size=256k") || chdir(small.c_str()) != 0) return 200;
      plat::SetTestDiskFree('C', row.reported);
      // What the drive reports for the file is the small disk's room, not its root's.
      if (!row.reported && plat::DiskFree("SWAP.$$$") > (256 << 10)) return 203;
      const bool ready = SwapPrepare(plat::ArenaBase() + row.bytes, "SWAP.$$$");
      if (ready != SwapInFile) return 201;
      if (PathExists(small + "/SWAP.$$$") != ready) return 202;
      return ready ? 1 : 0;
    });
    if (rc == 200) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(rc, row.ready ? 1 : 0);
  }
}

TEST_F(Swap, SecondPrepareChangesNothing) {
  ASSERT_TRUE(SwapPrepare(plat::ArenaBase() + 20000, "SWAP.$$$"));
  const uint16_t handle = EmsHandle, free = plat::EmsFreePages();
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase() + 50000, "SWAP.$$$"));
  EXPECT_EQ(SwapBytes, 20000);
  EXPECT_EQ(EmsHandle, handle);
  EXPECT_EQ(plat::EmsFreePages(), free);
  EXPECT_FALSE(PathExists(SwapPath()));
  SwapRelease();

  plat::EmsInit(0);
  ASSERT_TRUE(SwapPrepare(plat::ArenaBase() + 20000, "SWAP.$$$"));
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase() + 50000, "SWAP.$$$"));
  EXPECT_EQ(SwapBytes, 20000);
  EXPECT_TRUE(SwapInFile);
}

TEST_F(Swap, PageFrameOfZeroFallsBackToTheFile) {
  plat::EmsInit(4096, false);
  const uint16_t free = plat::EmsFreePages();
  ASSERT_TRUE(SwapPrepare(plat::ArenaBase() + 20000, "SWAP.$$$"));
  EXPECT_FALSE(SwapInEms);
  EXPECT_TRUE(SwapInFile);
  EXPECT_EQ(plat::EmsFreePages(), free) << "the pages went back";
  EXPECT_TRUE(PathExists(SwapPath()));
}

TEST_F(Swap, DriveLetterInTheNameChoosesTheDriveChecked) {
  plat::EmsInit(0);
  TempDir drive;
  setenv("DOS_DRIVE_D", drive.path().c_str(), 1);
  plat::SetTestDiskFree('C', int64_t{1} << 40);
  plat::SetTestDiskFree('D', 100);
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase() + 1000, "D:SWAP.$$$"));
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase() + 1000, "z:SWAP.$$$")) << "a drive that is not there";
  plat::SetTestDiskFree('D', int64_t{1} << 40);
  plat::SetTestDiskFree('C', 100);
  ASSERT_TRUE(SwapPrepare(plat::ArenaBase() + 1000, "d:SWAP.$$$"));
  EXPECT_TRUE(PathExists(drive / "SWAP.$$$"));
  EXPECT_FALSE(PathExists(SwapPath()));
  SwapRelease();
  EXPECT_FALSE(PathExists(drive / "SWAP.$$$"));
}

// A SWAP.$$$ already there is not ours: not opened, not followed, not deleted.
TEST_F(Swap, FileAlreadyThereIsRefusedAndLeftAlone) {
  plat::EmsInit(0);
  WriteText(SwapPath(), "stale");
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase() + 1000, "SWAP.$$$"));
  EXPECT_EQ(ReadText(SwapPath()), "stale");
  ASSERT_EQ(unlink(SwapPath().c_str()), 0);

  const std::string target = dir_ / "target";
  ASSERT_EQ(symlink(target.c_str(), SwapPath().c_str()), 0);
  EXPECT_FALSE(SwapPrepare(plat::ArenaBase() + 1000, "SWAP.$$$"));
  EXPECT_FALSE(PathExists(target));
  EXPECT_FALSE(SwapInFile);
}

// A run-time failure between prepare and release still deletes the file.
TEST_F(Swap, ExitChainDeletesTheFile) {
  plat::EmsInit(0);
  int code = plat::RunProgram([] {
    SwapInstall();
    if (SwapPrepare(plat::ArenaBase() + 1000, "SWAP.$$$")) plat::RunError(101);
  });
  EXPECT_EQ(code, 101);
  EXPECT_FALSE(SwapInFile);
  EXPECT_FALSE(PathExists(SwapPath()));
}

// The file spoilt while the program runs: the region cannot come back, the door ends with
// 254 at once, and the file is gone all the same.
TEST_F(Swap, SpoiltFileEndsWith254AndLeavesNoFile) {
  plat::EmsInit(0);
  FillRegion(100000);
  const std::string out = dir_ / "probe.txt";
  EXPECT_EXIT(
      {
        setenv("PROBE_OUT", out.c_str(), 1);
        setenv("PROBE_TRUNCATE", "SWAP.$$$", 1);
        plat::EmsInit(0);
        if (SwapPrepare(plat::ArenaTop(), "SWAP.$$$")) ExecWithSwap(kProbe, "");
        std::exit(0);
      },
      ::testing::ExitedWithCode(254), "");
  EXPECT_TRUE(PathExists(out)) << "the probe ran";
  EXPECT_FALSE(PathExists(SwapPath()));
}

// The EMS pages lost while the region is out (the manager freed them): 253 at once.
TEST_F(Swap, LostEmsPagesEndWith253) {
  FillRegion(100000);
  EXPECT_EXIT(
      {
        if (SwapPrepare(plat::ArenaTop(), "") && SwapOut()) {
          plat::Ems45Free(EmsHandle);
          SwapIn();
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(253), "");
}

}  // namespace
