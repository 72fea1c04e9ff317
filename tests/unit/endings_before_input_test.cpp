// The watchers' endings win over waiting input: a caller who hung up, a request to end and
// a used-up time limit end the session however much is typed ahead.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "door_line_fixture.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/exit_chain.h"
#include "sample_system.h"
#include "services/session_log.h"

namespace {

using door_test::DoorLineTest;
using testing_support::ReadText;
using testing_support::TempDir;

constexpr uint16_t kLocalKey = 0x1E61;  // 'a'

class EndingsBeforeInputTest : public DoorLineTest {
 protected:
  void SetUp() override {
    DoorLineTest::SetUp();
    HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
    std::filesystem::remove(dir / "TKLOG.1");
    OpenSessionLog();
  }
  void TearDown() override {
    CloseSessionLog();
    DoorLineTest::TearDown();
  }

  void Start(bool remote) {
    if (remote) {
      StartRemote();
      line.Drain();
      line.Send(std::string(2000, 'x'));  // typed ahead
      ASSERT_TRUE(AwaitInput()) << "the type-ahead never arrived";
    } else {
      LocalMode = true;
      OpenPort();
      plat::KbdPush(kLocalKey);
    }
  }

  // True when one watch step ended the session with exit code 0 and logged why.
  bool StepEnds(const std::string& why) {
    const bool ended = testing_support::EndsProgram([] { WatchStep(); }) && plat::ExitCode == 0;
    const std::string log = ReadText(dir / "TKLOG.1");
    return ended && log.find(why) != std::string::npos && log.find("Closing Session") != std::string::npos;
  }

  TempDir dir;
};

TEST_F(EndingsBeforeInputTest, CarrierLossAndTimeLimitWinOverTypeAhead) {
  struct Row {
    const char* name;
    bool remote;
    std::function<void(door_test::CallerLine&)> arrange;
    const char* why;
  };
  const Row rows[] = {
      {"the caller hangs up", true, [](door_test::CallerLine& l) { l.Hangup(); }, "[SYS] user dropped carrier"},
      {"time used up, remote", true,
       [](door_test::CallerLine&) { SessionRecord.Set(ExitInfo::TimeOn, int32_t{100}); }, "[SYS] time out"},
      {"time used up, local", false,
       [](door_test::CallerLine&) { SessionRecord.Set(ExitInfo::TimeOn, int32_t{100}); }, "[SYS] time out"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    Start(row.remote);
    row.arrange(line);
    EXPECT_TRUE(StepEnds(row.why));
  }
}

// SIGTERM and SIGHUP mark the process for good: each row runs in a child of its own.
TEST_F(EndingsBeforeInputTest, EndRequestWinsOverTypeAhead) {
  for (int sig : {SIGTERM, SIGHUP}) {
    for (bool remote : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (remote ? ", remote" : ", local"));
      TearDown();
      SetUp();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        alarm(20);
        plat::InstallSignalHandlers();
        Start(remote);
        kill(getpid(), sig);
        _exit(StepEnds("[SYS] user dropped carrier") ? 0 : 1);
      }
      int status = -1;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}

// A key that waits when the second of the idle warning turns belongs to the reader: the
// countdown starts again and no warning comes to take the key.
TEST_F(EndingsBeforeInputTest, AKeyAtTheWarningsSecondStaysTheReaders) {
  StartRemote();
  line.Drain();
  line.Send("k");
  ASSERT_TRUE(AwaitInput());
  SetIdleCountdown(31);
  virtualTime.time.Sleep(1000);  // the second turns
  EXPECT_TRUE(WatchStep());
  EXPECT_FALSE(FossilInputEmpty()) << "the key was taken";
  EXPECT_GE(IdleSecondsLeft, 299);
}

}  // namespace
