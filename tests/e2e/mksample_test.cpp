// The sample system maker's command line: its usage, and what it refuses before it writes
// anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_system.h"

using namespace testing_support;

namespace {

// Runs the sample maker through the shell inside a temporary directory and checks its exit status,
// standard output and standard error separately. One test pins the help text; the other feeds it
// bad command lines, expecting status 2, an exact message and an empty directory, then makes a
// sample at the longest path allowed. Both emptiness checks rely on Mksample deleting its own
// capture file before it returns.
struct MksampleRun {
  int status = -1;
  std::string out, err;
};

MksampleRun Mksample(const std::string& args, const std::string& cwd) {
  // popen carries standard output only, so standard error goes to a file in cwd. args enters the
  // shell line as it stands, so a path that needs quotes must bring them.
  const std::string errFile = cwd + "/.stderr";
  const std::string command = "cd '" + cwd + "' && '" MKSAMPLE_BINARY "' " + args + " 2>'" + errFile + "'";
  MksampleRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) run.out.append(buf.data(), n);
  // pclose waits for the command to end, so the error file is complete when it is read. Death by a
  // signal leaves -1, which matches no status expected here.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadText(errFile);
  std::filesystem::remove(errFile);
  return run;
}

// The user base path that CONFIG.EZY names: a length byte and the characters, at 757.
std::string UserBasePath(const std::string& dir) {
  const std::vector<unsigned char> config = ReadBytes(dir + "/CONFIG.EZY");
  // 757 + 1 length byte + 60 characters = 818. A shorter file gives an empty path, which then
  // fails the comparison.
  if (config.size() < 818) return {};
  return std::string(config.begin() + 758, config.begin() + 758 + config[757]);
}

// The DOS form of a host directory under C: = /, with its closing backslash.
std::string DosForm(std::string host) {
  std::replace(host.begin(), host.end(), '/', '\\');
  std::transform(host.begin(), host.end(), host.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return "C:" + host + "\\";
}

TEST(Mksample, HelpPrintsEveryOptionAndTouchesNothing) {
  TempDir dir;
  const MksampleRun help = Mksample("--help", dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: vurirud-mksample DIR [options]\n", 0), 0u) << help.out;
  // The newline and two spaces in front tie each option to the start of a help line, so a mention
  // in running text does not count.
  for (const char* option : {"--users N", "--seed N", "--exitinfo NODE", "--baud N", "--comport N", "--timeleft N",
                             "--security N", "--opaque", "--screens DIR", "--no-ctl", "--help"})
    EXPECT_NE(help.out.find("\n  " + std::string(option) + " "), std::string::npos) << option << "\n" << help.out;
  for (const char* file : {"CONFIG.EZY", "CONSTANT.EZY", "USERS.BBS", "exitinfo.NODE", "pelvor.ctl", "TKEKG.ANS"})
    EXPECT_NE(help.out.find(file), std::string::npos) << file;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no directory named --help";
}

TEST(Mksample, RefusesWhatWouldMakeABrokenSystem) {
  TempDir dir;
  // A directory whose DOS form (C:\...\) has exactly 60 characters fits the field.
  const std::string base = dir.path() + "/";
  // "C:" and the closing backslash add 3: 57 + 3 = 60 fits, 58 + 3 = 61 does not. The subtraction
  // is unsigned, so base may be at most 57 characters long.
  const std::string fits = base + std::string(57 - base.size(), 'f');
  const std::string tooLong = base + std::string(58 - base.size(), 'l');
  ASSERT_EQ(DosForm(fits).size(), 60u);

  struct Row {
    const char* name;
    std::string args, said;
  };
  const std::vector<Row> refused = {
      {"an unknown option", "sample --userz 3", "vurirud-mksample: unknown option --userz (--help lists them)\n"},
      {"a path over 60 characters", "'" + tooLong + "'",
       "vurirud-mksample: the user base path " + DosForm(tooLong) +
           " has 61 characters, more than the 60 that CONFIG.EZY holds: choose a shorter directory\n"},
      {"a number that is none", "sample --users many", "vurirud-mksample: --users needs a number from 0 to 1000000\n"},
      {"a node above 255", "sample --exitinfo 256", "vurirud-mksample: --exitinfo needs a number from 0 to 255\n"},
      {"an option without its value", "sample --timeleft",
       "vurirud-mksample: --timeleft needs a number from 0 to 65535\n"},
      {"two directories", "sample other", "vurirud-mksample: one directory only: sample or other\n"},
  };
  // The rows share one directory, so a file left behind by one row also fails the rows after it.
  for (const Row& row : refused) {
    const MksampleRun run = Mksample(row.args, dir.path());
    EXPECT_EQ(run.status, 2) << row.name;
    EXPECT_EQ(run.err, row.said) << row.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << row.name << ": nothing written";
  }

  const MksampleRun made = Mksample("'" + fits + "' --users 2 --exitinfo 3", dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(UserBasePath(fits), DosForm(fits));
  EXPECT_TRUE(PathExists(fits + "/exitinfo.3"));
}

}  // namespace
