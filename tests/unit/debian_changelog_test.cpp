// The package's Debian changelog as debian_changelog makes it from CHANGELOG.md: the
// entries, wrapped items and trailers of a good file, and a clear refusal (with nothing
// written) of one that would ship a wrong or empty history.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sample_system.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Runs the debian_changelog program through a shell on a markdown file and judges it by exit
// status, printed text and the file it writes. MakeChangelog does one complete run and hands back
// an Outcome, whose defaults describe a run that produced nothing. One test compares the whole
// output for a good file; the other walks a table of bad files and wants a failure, a telling
// message and no output file.
struct Outcome {
  int status = -1;
  // Holds standard output as well as standard error, since the command joins them with 2>&1.
  std::string err;
  bool wrote = false;
  std::string out;
};

// The process id in the directory name keeps test processes running side by side apart. Calls
// within one process share the name, so each call clears up after itself.
Outcome MakeChangelog(const std::string& markdown, const std::string& version) {
  const fs::path dir = fs::temp_directory_path() / ("debian-changelog-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A changelog left by an interrupted run would make wrote true for a run that refused its input.
  fs::remove(dir / "changelog");
  WriteText((dir / "CHANGELOG.md").string(), markdown);
  // The quotes keep the maintainer's name and address one argument; bare, the shell would take the
  // angle brackets as redirections.
  const std::string command = "'" DEBIAN_CHANGELOG_BINARY "' '" + (dir / "CHANGELOG.md").string() + "' vurirud " +
                              version + " 'vurirud team <team@example.org>' '" + (dir / "changelog").string() +
                              "' 2>&1";
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buf;
  // Reads to the end of the output before pclose, so the program can finish printing. If popen
  // failed, the loop is skipped and the status becomes -1.
  for (size_t n; pipe && (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) run.err.append(buf.data(), n);
  // pclose gives a wait status, not the bare exit code (exit 1 arrives as 256 on Linux), so the
  // tests compare it only with zero.
  run.status = pipe ? pclose(pipe) : -1;
  run.wrote = fs::exists(dir / "changelog");
  if (run.wrote) run.out = ReadText((dir / "changelog").string());
  fs::remove_all(dir);
  return run;
}

// The item's two source lines are joined and filled anew, which moves the "a" before "changelog"
// down to the second line. Continuation lines align with the item's text, and sub-items sit two
// columns deeper. The second entry has no blank line under its heading, yet comes out in the same
// layout.
TEST(DebianChangelog, EntriesNewestFirstWithWrappedItemsAndDatedTrailers) {
  const std::string markdown =
      "# Changelog\n"
      "\n"
      "An introduction that is left out.\n"
      "\n"
      "## 0.3 - 2027-03-01\n"
      "\n"
      "- A first item long enough that it goes on past the seventy-eight columns of a\n"
      "  changelog line, with its own second line.\n"
      "  - A sub-item under it.\n"
      "- `vurirud --attach` kept as it is.\n"
      "\n"
      "## 0.2 - 2026-12-25\n"
      "- The first.\n";
  const Outcome run = MakeChangelog(markdown, "0.3");
  ASSERT_EQ(run.status, 0) << run.err;
  // The first line fills the 78 columns exactly; the next word would not fit.
  EXPECT_EQ(run.out,
            "vurirud (0.3) unstable; urgency=medium\n"
            "\n"
            "  * A first item long enough that it goes on past the seventy-eight columns of\n"
            "    a changelog line, with its own second line.\n"
            "    - A sub-item under it.\n"
            "  * `vurirud --attach` kept as it is.\n"
            "\n"
            " -- vurirud team <team@example.org>  Mon, 01 Mar 2027 00:00:00 +0000\n"
            "\n"
            "vurirud (0.2) unstable; urgency=medium\n"
            "\n"
            "  * The first.\n"
            "\n"
            " -- vurirud team <team@example.org>  Fri, 25 Dec 2026 00:00:00 +0000\n");
}

TEST(DebianChangelog, RefusesAFileThatWouldShipAWrongHistory) {
  struct Row {
    const char* name;
    const char* markdown;
    const char* says;
  };
  const Row rows[] = {
      {"newest entry not the project's version", "## 0.2 - 2026-12-25\n- x\n",
       "CHANGELOG.md:1: the newest version is 0.2, the project's is 0.3"},
      {"no version at all", "# Changelog\n\nNothing yet.\n", "no version in it"},
      {"an entry that says nothing", "## 0.3 - 2027-01-01\n- x\n## 0.2 - 2026-12-25\n\n",
       ":3: version 0.2 says nothing"},
      {"a heading without its date", "## 0.3\n- x\n", ":1: a heading other than"},
      {"a date that does not exist", "## 0.3 - 2027-02-30\n- x\n", ":1: no such date"},
      {"an older version dated later", "## 0.3 - 2027-01-01\n- x\n## 0.2 - 2027-02-01\n- y\n",
       ":3: dated after the version above it"},
      {"a version twice", "## 0.3 - 2027-01-01\n- x\n## 0.3 - 2026-01-01\n- y\n", ":3: version 0.3 again"},
      {"a line that is no item", "## 0.3 - 2027-01-01\nloose text\n", ":2: neither an item"},
      {"a sub-item first", "## 0.3 - 2027-01-01\n  - sub\n", ":2: a sub-item before any item"},
      {"a tab", "## 0.3 - 2027-01-01\n-\tx\n", ":2: a tab"},
  };
  for (const Row& row : rows) {
    // The project version is 0.3 for every row, so rows about other mistakes start with a 0.3
    // heading to get past the version check.
    const Outcome run = MakeChangelog(row.markdown, "0.3");
    EXPECT_NE(run.status, 0) << row.name;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << row.name << ": " << run.err;
    EXPECT_FALSE(run.wrote) << row.name;
  }
}

}  // namespace
