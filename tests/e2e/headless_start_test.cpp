// The real binary with no sysop terminal: what it says on standard error when it is set
// up wrongly, the local session that ends at once, --help and --version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sample_system.h"

using namespace testing_support;

namespace {

// Used twice by RunDoor: as the longest silence allowed between outputs, then as the limit on the
// wait for the exit. A silent child that hangs is therefore killed after about 40 seconds, not 20.
constexpr int kTimeoutMs = 20000;

// exitCode stays -1 when the pipes cannot be made or the door dies by a signal, the SIGKILL at the
// time limit included, so no expected code can match it.
struct DoorRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs the door with standard input on /dev/null (or the socket stdio, for all three),
// standard output and error on pipes; waits until both pipes close.
DoorRun RunDoor(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
            int stdio = -1) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = stdio >= 0 ? stdio : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(stdio >= 0 ? stdio : out[1], 1);
    dup2(stdio >= 0 ? stdio : err[1], 2);
    // Drops the child's spare copies of the pipe and socket ends. With a socket as stdio this
    // closes the last write ends in the child, so the parent sees both pipes end at once and goes
    // on to wait for the exit.
    for (int fd = 3; fd < 64; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying, which is fine here: env outlives the execv.
    // Entries add to the inherited environment or replace a variable of the same name.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(VURIRUD_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit, unlike exit, runs none of the test program's exit handlers in the forked copy. 127
    // means the exec failed, 126 above that the directory could not be entered.
    _exit(127);
  }
  // While the parent holds a write end, read never reports the end of the stream and the loop
  // below would only stop by time-out.
  close(out[1]);
  close(err[1]);
  DoorRun run;
  std::string* sinks[2] = {&run.out, &run.err};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, kTimeoutMs) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data must also reach read, whose 0 then closes the entry. poll skips
      // entries whose descriptor is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  // Closed pipes do not prove that the process has ended, so its exit is polled for every 10 ms.
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
    if (waited >= kTimeoutMs) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    poll(nullptr, 0, 10);
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

const std::string kVersion = "ZADIDIVORAZI version 0.20";
// Built from kVersion at start-up, so it must stay below it in this file.
const std::string kBanner = kVersion + " - user list door, (c) 2026 vurirud team\n";
const std::string kClosing = "\u25A0 local session without a sysop terminal - closing\n";

// args go to the door, sampleArgs to the sample maker. Files in removed are deleted and those in
// shortened overwritten after the sample is made. Each string in said is searched for separately,
// so their order is not checked.
struct WrongRow {
  const char* name;
  std::string sampleArgs;
  std::vector<std::string> args, removed, shortened;
  int exitCode;
  std::vector<std::string> said;
};

// Each ends at once and says what it did: the local session closes normally, a run-time
// failure with its code and its line.
TEST(HeadlessStart, StartedWronglyItSaysWhatItDid) {
  const std::vector<WrongRow> rows = {
      {"no drop file", "--users 3", {}, {}, {}, 0, {kBanner + "FOUND\n\u25A0 Fossil not initalized\n", kClosing}},
      {"no driver for the drop file's port", "--users 3 --exitinfo 2 --comport 1 --baud 0", {"/N2"}, {}, {}, 0,
       {"\u25A0 Fossil not initalized\n", kClosing}},
      {"a local session by switch", "--users 3", {"/L"}, {}, {}, 0, {kClosing}},
      {"no Ezycom configuration", "--users 3", {"/L"}, {"CONFIG.EZY", "CONSTANT.EZY"}, {}, 0,
       {"\u25A0 CONFIG.EZY not found\n", "\u25A0 Won't use EZYCOM\n", kClosing}},
      {"a short configuration", "--users 3", {"/L"}, {}, {"CONFIG.EZY"}, 100, {"RuNTiMe eRRoR 100 aT "}},
      {"a short drop file", "--users 3", {}, {}, {"exitinfo.1"}, 100,
       {"[SYS] look into ERROR.TK for further details\n" + kBanner}},
  };
  for (const WrongRow& row : rows) {
    TempDir dir;
    ASSERT_TRUE(MakeSample(dir.path(), row.sampleArgs)) << row.name;
    for (const std::string& name : row.removed) std::filesystem::remove(dir / name);
    for (const std::string& name : row.shortened) WriteBytes(dir / name, std::vector<unsigned char>(1000, 0));
    const DoorRun run = RunDoor(row.args, {"EZY=" + dir.path()}, dir.path());
    EXPECT_EQ(run.exitCode, row.exitCode) << row.name;
    EXPECT_EQ(run.out, "") << row.name << ": nothing on standard output";
    for (const std::string& said : row.said) EXPECT_TRUE(Has(run.err, said)) << row.name << "\n" << run.err;
    // Whole lines, no control code, no CP437 byte.
    EXPECT_TRUE(run.err.ends_with("\n")) << row.name;
    // The cast matters where char is signed: U+25A0 is E2 96 A0 in UTF-8, and those bytes would
    // compare as negative.
    for (char c : run.err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << row.name;
    if (row.exitCode == 0) {
      EXPECT_TRUE(run.err.ends_with(kBanner)) << row.name << ": the exit handler's line";
    }
  }
  // The close is the normal one: the session log has it.
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3"));
  EXPECT_EQ(RunDoor({}, {"EZY=" + dir.path()}, dir.path()).exitCode, 0);
  EXPECT_TRUE(Has(ReadText(dir / "TKLOG.1"), "Closing Session"));
}

TEST(HeadlessStart, HelpAndVersionTouchNoFile) {
  TempDir dir;
  const std::vector<std::string> env = {"EZY=" + dir.path()};
  const DoorRun help = RunDoor({"--help"}, env, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  // rfind from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("usage: vurirud [/L] [/N<node>]", 0), 0u) << help.out;
  for (const char* topic : {"FOSSIL_COM1", ",utf8", "EZY", "exitinfo.<node>", "TKLOG.<node>"})
    EXPECT_TRUE(Has(help.out, topic)) << topic;
  const DoorRun version = RunDoor({"/N3", "--version"}, env, dir.path());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind(kVersion, 0), 0u) << version.out;
  EXPECT_EQ(help.err + version.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no log, no drop file, nothing";
}

// With the caller on standard input, output and error, the local screen's lines never
// reach the caller.
TEST(HeadlessStart, StandardErrorThatIsTheCallersLineStaysQuiet) {
  TempDir dir;
  ASSERT_TRUE(MakeSample(dir.path(), "--users 3 --exitinfo 1 --comport 1 --baud 38400"));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The caller leaves the list with Escape once it is up.
  std::string caller;
  // RunDoor blocks until the door exits, and the door waits for Escape, so the caller has to be
  // played from a second thread.
  std::thread reader([&] {
    char buf[4096];
    bool left = false;
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) {
      caller.append(buf, static_cast<size_t>(n));
      // Searches all text so far, as the title may be split between two reads; left keeps Escape
      // from being sent twice.
      if (!left && Has(caller, "Torvik UserList")) left = write(sv[1], "\x1b", 1) == 1;
    }
  });
  const DoorRun run = RunDoor({}, {"EZY=" + dir.path(), "FOSSIL_COM1=fd:0"}, dir.path(), sv[0]);
  // The parent's copy of the door's end must close before the join, or the reader's read never
  // returns 0. Only after the join may the main thread use caller or close sv[1].
  close(sv[0]);
  reader.join();
  close(sv[1]);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Has(caller, "Torvik UserList")) << "the caller saw the list";
  EXPECT_FALSE(Has(caller, "Got Carrier"));
  // The square that starts a sysop line is FE in CP437 and U+25A0 in Unicode; both forms are ruled
  // out.
  EXPECT_FALSE(Has(caller, "\xFE ")) << "no sysop line on the caller's line";
  EXPECT_FALSE(Has(caller, "\u25A0"));
}

}  // namespace
