// The control file pelvor.ctl: line rules, sections, the PATH.ANS key.
#include <gtest/gtest.h>

#include <filesystem>

#include "ezycom/config.h"
#include "platform/dos/dos_path.h"
#include "platform/terminal/screen.h"
#include "sample_system.h"
#include "startup/control_file.h"
#include "startup/session.h"

using namespace testing_support;

namespace {

// Writes small pelvor.ctl files into a temporary directory, points HomePath at it, calls
// ReadControlFile and checks what became of the screen path. The path is kept in two globals, the
// configuration's ScreenPath and ScreenDir, while FOUND messages are read back from the local
// screen. All of this state outlives a call, so a test sets the values whose survival it checks
// before it reads the file.
struct Case {
  const char* name;
  std::string file;
  std::string screenPath;  // expected
  int founds;              // FOUND shown this many times
};

// Joins all screen rows without a separator before searching, so a FOUND broken across a row end
// would count too. It sees whatever is still on the screen, hence the reset before a counted call.
int CountFound() {
  std::string text;
  for (int r = 1; r <= plat::kScreenRows; ++r) text += testing_support::LocalCells(r, 1, plat::kScreenCols);
  int n = 0;
  for (size_t at = text.find("FOUND"); at != std::string::npos; at = text.find("FOUND", at + 1)) ++n;
  return n;
}

TEST(ControlFile, LineRulesAndSections) {
  const std::string old = "C:\\PROG\\";
  Case cases[] = {
      {"plain section", "[VURIRUD]\r\nPATH.ANS C:\\ANS\r\n[END]\r\n", "C:\\ANS\\", 1},
      {"lower-case header with comment", "[vurirud] ; mine\r\npath.ans   d:\\x\\  \r\n", "d:\\x\\", 1},
      {"outside the section", "PATH.ANS C:\\NO\r\n[VURIRUD]\r\n[END]\r\nPATH.ANS C:\\NO2\r\n", old, 1},
      {"other header does not end it", "[VURIRUD]\r\n[OTHER]\r\nPATH.ANS C:\\YES\r\n", "C:\\YES\\", 1},
      {"last occurrence counts", "[VURIRUD]\nPATH.ANS C:\\A\nPATH.ANS C:\\B\n", "C:\\B\\", 1},
      {"header twice says FOUND twice", "[VURIRUD]\n[END]\n[VURIRUD]\n", old, 2},
      {"two-character lines are ignored", "[VURIRUD]\n[]\nab\nPATH.ANS E:\\\n", "E:\\", 1},
      {"tab is part of the key", "[VURIRUD]\nPATH.ANS\tC:\\TAB\n", old, 1},
      {"comment only", "; [VURIRUD]\n", old, 0},
      {"missing section", "[OTHER]\nPATH.ANS C:\\X\n", old, 0},
  };
  TempDir dir;
  HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
  for (const auto& c : cases) {
    // Without the reset, the FOUND of earlier rows would be counted again.
    plat::ResetScreen();
    // Both copies go back to the old path; otherwise a row expecting no change would meet the
    // previous row's result.
    Config.Set(ConfigField::ScreenPath, old);
    ScreenDir = old;
    WriteText(dir / "pelvor.ctl", c.file);
    ReadControlFile("VURIRUD");
    EXPECT_EQ(Config.Get(ConfigField::ScreenPath), c.screenPath) << c.name;
    EXPECT_EQ(ScreenDir, c.screenPath) << c.name;
    EXPECT_EQ(CountFound(), c.founds) << c.name;
  }
}

TEST(ControlFile, LongKeyIsCutAndItsRestStartsTheValue) {
  TempDir dir;
  HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
  // "PATH.ANS" padded to a 24-character key: the value starts with its 21st character.
  WriteText(dir / "pelvor.ctl", "[VURIRUD]\nPATH.ANSxxxxxxxxxxxxWXYZ C:\\V\n");
  Config.Set(ConfigField::ScreenPath, "C:\\OLD\\");
  ReadControlFile("VURIRUD");
  EXPECT_EQ(Config.Get(ConfigField::ScreenPath), "C:\\OLD\\");  // key is PATH.ANSxxxxxxxxxxxx
  // Eight characters of key and twelve blanks make 20, so C:\W starts at the 21st. The blanks are
  // dropped from the key, which then matches; the x's above were not.
  WriteText(dir / "pelvor.ctl", std::string("[VURIRUD]\n") + "PATH.ANS" + std::string(12, ' ') + "C:\\W\n");
  ReadControlFile("VURIRUD");
  EXPECT_EQ(Config.Get(ConfigField::ScreenPath), "C:\\W\\");
}

// A directory given as a host path is that directory whatever the current drive is, and
// whole: the configuration's 60 characters would cut a long one.
TEST(ControlFile, AHostDirectoryIsTakenWhole) {
  TempDir dir, screens;
  HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
  // Lengthened until its DOS form passes 60 characters, so a value that went through the
  // configuration would come out cut.
  std::string host = screens.path();
  while (plat::DosFormOfHostPath(host).size() <= 60) host += "/screens";
  std::filesystem::create_directories(host);
  // With or without the final slash, ScreenDir must end in exactly one backslash.
  for (const std::string& value : {host, host + "/"}) {
    SCOPED_TRACE(value);
    WriteText(dir / "pelvor.ctl", "[VURIRUD]\nPATH.ANS " + value + "\n[END]\n");
    ReadControlFile("VURIRUD");
    EXPECT_EQ(ScreenDir, plat::DosFormOfHostPath(host) + "\\");
    EXPECT_EQ(plat::HostPath(ScreenDir + "TKUL.ANS"), host + "/TKUL.ANS");
  }
}

TEST(ControlFile, MissingFileChangesNothing) {
  TempDir dir;
  HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
  plat::ResetScreen();
  Config.Set(ConfigField::ScreenPath, "C:\\KEEP\\");
  // The new directory holds no pelvor.ctl, so the call must return with the path untouched and
  // nothing announced.
  ReadControlFile("VURIRUD");
  EXPECT_EQ(Config.Get(ConfigField::ScreenPath), "C:\\KEEP\\");
  EXPECT_EQ(CountFound(), 0);
}

}  // namespace
