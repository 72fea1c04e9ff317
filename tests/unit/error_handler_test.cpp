// The exit chain and the run-time error handler: the error record, the notices, the
// last-resort message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <regex>
#include <new>

#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "sample_system.h"
#include "test_time.h"
#include "services/error_handler.h"
#include "startup/banner.h"
#include "startup/session.h"
#include "util/clock.h"

using namespace testing_support;

namespace {

// Runs small failing or ending bodies through plat::RunProgram with the error handler in the exit
// chain, then checks the exit code, the local screen and error.tk in a temporary home directory.
// The bodies are plain functions without arguments, so the code to fail with travels in
// failingCode and the chain's progress comes back in chainOrderOk. Exit state, screen and clock
// are globals, which is why the fixture resets them before each test.
int failingCode = 0;
void Fail() { plat::RunError(static_cast<uint8_t>(failingCode)); }
// The run time's heap overflow, as operator new reports it. Thrown here rather than provoked
// with a huge request: a sanitizer's allocator aborts on that instead of throwing.
void ExhaustMemory() { throw std::bad_alloc(); }
void EndNormally() { plat::Halt(0); }
bool chainOrderOk = false;
plat::ExitHandler savedBySecond = nullptr;
// Puts the earlier handler back into ExitProc so the chain can go on from here; savedBySecond must
// be set before this one is installed.
void SecondInChain() {
  plat::ExitProc = savedBySecond;
  chainOrderOk = true;
}

class ErrorRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
    LocalSession = true;
    Now = {};
    plat::ResetScreen();
    plat::ExitProc = nullptr;
    plat::ExitCode = 0;
    plat::ErrorPending = false;
    plat::LastResortHook = ShowLastResortMessage;
    chainOrderOk = false;
  }
  // The error handler is installed last and so runs first on exit, then passes control to
  // SecondInChain.
  int RunWithHandler(void (*body)()) {
    savedBySecond = plat::ExitProc;
    plat::ExitProc = SecondInChain;  // stands for the swap clean-up, installed first
    InstallErrorExitHandler();
    return plat::RunProgram(body);
  }
  TempDir dir;
  OnVirtualTime virtualTime;  // the notices' pauses cost no time
};

TEST_F(ErrorRecord, FailureAppendsOneLinePerFailureAndTellsTheCaller) {
  const std::regex line(R"(> \d\d\.\d\d\.\d{4}  \d\d:\d\d:\d\d  [0-9A-F]{4}:[0-9A-F]{4} in C:\\.+ CODE:)");
  // Codes 100 and 200 carry a text after '@', while 4 and 203 end at the number. The last row
  // swaps the body, so its 203 comes from the thrown std::bad_alloc and not from failingCode.
  struct Case {
    int code;
    std::string tail;
    void (*body)() = Fail;
  } cases[] = {{100, "CODE:100@READ ERROR"},
               {200, "CODE:200@DEVISION BY ZERO"},
               {4, "CODE:4"},
               {203, "CODE:203", ExhaustMemory}};
  for (const auto& c : cases) {
    failingCode = c.code;
    plat::ResetScreen();
    EXPECT_EQ(RunWithHandler(c.body), c.code);
    EXPECT_TRUE(chainOrderOk) << "the chain went on after the handler";
    std::string screen = LocalScreenText();
    EXPECT_NE(screen.find("[SYS] RunTimeError occured - Please dial again and inform the SysOp"), std::string::npos);
    EXPECT_NE(screen.find("[SYS] look into ERROR.TK for further details"), std::string::npos);
    EXPECT_NE(screen.find("ZADIDIVORAZI version 0.20"), std::string::npos);
    EXPECT_EQ(screen.find("RuNTiMe eRRoR"), std::string::npos) << "handled failures have no last-resort line";
  }
  std::string record = ReadText(dir / "error.tk");
  size_t start = 0;
  for (const auto& c : cases) {
    // Lines end in CR LF, so the next one starts two bytes past the position found. After the last
    // case start must equal the file size, which rules out extra lines.
    size_t end = record.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string one = record.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(one, line)) << one;
    EXPECT_EQ(one.substr(one.size() - c.tail.size()), c.tail) << one;
    // Before any clock reading the stamp is all zeros.
    EXPECT_EQ(one.substr(0, 24), "> 00.00.0000  00:00:00  ") << one;
    start = end + 2;
  }
  EXPECT_EQ(start, record.size());
}

TEST_F(ErrorRecord, NormalEndTouchesNoErrorFileAndShowsOnlyTheVersionLine) {
  EXPECT_EQ(RunWithHandler(EndNormally), 0);
  EXPECT_FALSE(PathExists(dir / "error.tk"));
  EXPECT_EQ(LocalScreenText(), std::string(kVersionLine) + "\n");
  EXPECT_TRUE(chainOrderOk);
}

TEST_F(ErrorRecord, UnwritableErrorFileEndsInTheLastResortMessage) {
  mkdir((dir / "error.tk").c_str(), 0755);  // cannot be opened as a file
  failingCode = 100;
  // Error 100 starts the chain; the handler then meets the directory in place of its file and
  // fails with 5, which becomes the exit code and appears as 005 on the screen.
  int code = RunWithHandler(Fail);
  EXPECT_EQ(code, 5) << "the handler's own failure replaces the first";
  std::string screen = LocalScreenText();
  EXPECT_NE(screen.find("RuNTiMe eRRoR 005 aT "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Please dial again"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ZADIDIVORAZI"), std::string::npos) << screen;
  EXPECT_TRUE(chainOrderOk) << "the rest of the chain still runs";
}

}  // namespace
