// The per-node session log and the run-time error record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/dos/dos_path.h"
#include "platform/dos/environment.h"
#include "platform/dos/exit_chain.h"
#include "platform/terminal/screen.h"
#include "sample_system.h"
#include "services/error_handler.h"
#include "services/session_log.h"
#include "startup/session.h"
#include "util/clock.h"

using namespace testing_support;

namespace {

// Compares whole log files and error texts with what is expected. Each log test works in its own
// temporary directory, reached through HomePath, with the clock held at 09:05:07 on 5 March 1997
// so the stamps are known. NodeNumber is set before OpenSessionLog, since the file name and the
// header both depend on it, and the file is read back after CloseSessionLog.
class SessionLog : public ::testing::Test {
 protected:
  void SetUp() override {
    HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
    plat::SetTestClock(plat::DateTime{1997, 3, 5, 9, 5, 7});
    plat::ResetScreen();
  }
  void TearDown() override {
    // The log is closed while its directory still exists, as the members are destroyed only after
    // TearDown.
    CloseSessionLog();
    plat::SetTestClock(std::nullopt);
  }
  TempDir dir;
};

TEST_F(SessionLog, HeaderAndEntriesAppendToThePerNodeFile) {
  NodeNumber = 7;
  WriteText(dir / "TKLOG.7", "old line\r\n");
  OpenSessionLog();
  LogLine("Closing Session");
  // A line stops at 255 characters before its line end: the stamp "> 09:05:07 " takes 11, so 244
  // of the 250 letters remain.
  LogLine(std::string(250, 'e'));
  CloseSessionLog();
  std::string log = ReadText(dir / "TKLOG.7");
  std::string expect = "old line\r\n_ __ __ __ DATE: 5.3.1997\r\n> 09:05:07 Starting Session [NODE:007]\r\n"
                       "> 09:05:07 Closing Session\r\n> 09:05:07 " + std::string(244, 'e') + "\r\n";
  EXPECT_EQ(log, expect);
}

TEST_F(SessionLog, NodeNumbersInNamesAndTexts) {
  // The file extension is the plain number (TKLOG.5), while the header pads it to three digits.
  for (int node : {5, 123}) {
    NodeNumber = static_cast<uint8_t>(node);
    OpenSessionLog();
    CloseSessionLog();
    std::string log = ReadText(dir / ("TKLOG." + std::to_string(node)));
    EXPECT_NE(log.find(node == 5 ? "[NODE:005]" : "[NODE:123]"), std::string::npos) << node;
  }
}

TEST_F(SessionLog, LogThatCannotBeCreatedIsFatalWithExitCodeZero) {
  NodeNumber = 1;
  mkdir((dir / "TKLOG.1").c_str(), 0755);  // a directory of that name
  // A value other than 0, so the 0 expected below must have been set on the way out.
  plat::ExitCode = 99;
  EXPECT_THROW(OpenSessionLog(), plat::ProgramEnd);
  EXPECT_EQ(plat::ExitCode, 0);
  EXPECT_EQ(plat::CellChar(1, 1), 0xFE);
  EXPECT_EQ(plat::CellAttr(1, 1) & 0x0F, 4);
  // The message runs on into row 2 when the temporary directory's path is long.
  const std::string row = testing_support::LocalCells(1, 3, 80) + testing_support::LocalCells(2, 1, 80);
  EXPECT_EQ(row.substr(0, 25), "couldn't create logfile: ");
  EXPECT_NE(row.find("TKLOG.1"), std::string::npos) << row;
}

// Hex texts keep their leading zeros, a code without a text gives an empty string, and the
// last-resort message pads its decimal code to three digits.
TEST(ErrorHandler, HexAndCodeTexts) {
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexWord(0x0870), "0870");
  EXPECT_EQ(HexWord(0xBEEF), "BEEF");
  EXPECT_EQ(ExitCodeText(100), "@READ ERROR");
  EXPECT_EQ(ExitCodeText(200), "@DEVISION BY ZERO");
  EXPECT_EQ(ExitCodeText(4), "");
  EXPECT_EQ(LastResortMessage(100, 0x0870, 0x0689), "RuNTiMe eRRoR 100 aT 0870:0689.");
  EXPECT_EQ(LastResortMessage(5, 0, 0), "RuNTiMe eRRoR 005 aT 0000:0000.");
}

}  // namespace
