// The shipped screen files: played through the door's own SendFile they give what a
// terminal shows for the same bytes (so they use only what the mirror understands and stay
// inside the window), and the places the door draws over are left blank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/output.h"
#include "platform/dos/dos_path.h"
#include "platform/terminal/screen.h"
#include "sample_system.h"
#include "term_view.h"
#include "vterm_screen.h"

using namespace testing_support;

namespace {

constexpr int kRows = 25;
constexpr int kWindowRows = 23;  // rows 24-25 carry the sysop's status bar

// The bytes shown by the door in its window, and the differences from a 25-row terminal
// fed the same bytes ("" when none).
std::string ShowBoth(const std::string& hostPath, const std::string& bytes) {
  ResetDoorState(5);
  plat::Window(1, 1, plat::kScreenCols, kWindowRows);
  if (!SendFile(plat::DosFormOfHostPath(hostPath))) return "SendFile failed";
  VtermScreen term(kRows, plat::kScreenCols);
  term.Feed(Cp437ToUtf8(bytes));
  std::string diff = LocalScreenDifferences(term, kRows);
  if (term.ScrolledLines() != 0) diff += "the terminal scrolled\n";
  if (plat::CursorCol() != term.CursorCol() || plat::CursorRow() != term.CursorRow())
    diff += "cursor at " + std::to_string(plat::CursorCol()) + "," + std::to_string(plat::CursorRow()) +
            ", the terminal's at " + std::to_string(term.CursorCol()) + "," + std::to_string(term.CursorRow()) + "\n";
  return diff;
}

bool Blank(int col, int row) {
  const uint8_t ch = plat::CellChar(col, row);
  return (ch == ' ' || ch == 0) && (plat::CellAttr(col, row) & 0x70) == 0;
}

struct Area {
  int row, firstCol, lastCol;
};

struct ScreenFile {
  const char* path;
  std::vector<Area> doorDrawsHere;  // must stay blank on black
  std::vector<Area> labels;         // must hold something
};

std::vector<Area> Rows(int firstRow, int lastRow, int firstCol, int lastCol) {
  std::vector<Area> out;
  for (int r = firstRow; r <= lastRow; ++r) out.push_back({r, firstCol, lastCol});
  return out;
}

std::vector<Area> Join(std::vector<std::vector<Area>> parts) {
  std::vector<Area> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<ScreenFile>& Files() {
  static const std::vector<ScreenFile> files = {
      {"/screens/TKUL.ANS",
       Join({Rows(1, 1, 1, 79),      // header bar
             Rows(5, 19, 4, 58),     // list rows with the cursor marks
             Rows(16, 16, 67, 77),   // record counter, jump and search prompts
             Rows(22, 22, 15, 50)}), // refusal notice
       Rows(3, 3, 5, 9)},            // a heading over the aliases
      {"/screens/TKULV.ANS",
       Join({Rows(5, 6, 15, 52), Rows(8, 11, 15, 52), Rows(13, 14, 15, 52)}),
       Join({Rows(5, 6, 1, 14), Rows(8, 11, 1, 14), Rows(13, 14, 1, 14)})},
      {"/screens/TXT/TKEKG.ANS", Rows(4, 20, 1, 78), {}},
  };
  return files;
}

TEST(ScreenFiles, ShowTheSameThroughTheDoorAsOnATerminal) {
  for (const auto& file : Files()) {
    SCOPED_TRACE(file.path);
    const std::string path = std::string(SOURCE_DIR) + file.path;
    const std::string bytes = ReadText(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LT(bytes.size(), 64000u);
    EXPECT_EQ(ShowBoth(path, bytes), "");
  }
}

TEST(ScreenFiles, LeaveTheDoorsPlacesBlank) {
  for (const auto& file : Files()) {
    SCOPED_TRACE(file.path);
    const std::string path = std::string(SOURCE_DIR) + file.path;
    ASSERT_EQ(ShowBoth(path, ReadText(path)), "");
    for (int r = kWindowRows + 1; r <= kRows; ++r)
      for (int c = 1; c <= plat::kScreenCols; ++c) EXPECT_TRUE(Blank(c, r)) << "status bar row " << r << " col " << c;
    for (const auto& area : file.doorDrawsHere)
      for (int c = area.firstCol; c <= area.lastCol; ++c)
        EXPECT_TRUE(Blank(c, area.row)) << "row " << area.row << " col " << c << " holds '"
                                        << plat::CellChar(c, area.row) << "' attr "
                                        << int(plat::CellAttr(c, area.row));
    for (const auto& area : file.labels) {
      bool found = false;
      for (int c = area.firstCol; c <= area.lastCol; ++c) found = found || !Blank(c, area.row);
      EXPECT_TRUE(found) << "no label in row " << area.row;
    }
  }
}

// The comparison catches the usual ways ANSI art goes wrong for the door.
TEST(ScreenFiles, FaultyArtShowsDifferently) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
  } faults[] = {
      {"256 colours", "\x1b[38;5;208mx"},
      {"reverse video", "\x1b[7mx"},
      {"bright background", "\x1b[104mx"},
      {"clear below", "\x1b[5;1Hold\x1b[5;1H\x1b[0J"},
      {"end of file byte", std::string("a\x1a" "b")},
      {"a reset", "ab\x1b" "c"},
      {"too long for the mirror", "\x1b[0;1;37;40;5;1;32mx"},
      {"autowrap off", "\x1b[?7l\x1b[3;78Hxyzw"},
      {"scroll region", "\x1b[1;5r\x1b[5;1Hx\ny"},
      {"line feed on the last row", "\x1b[23;1Hx\r\n"},
      {"wrap off the last row", "\x1b[23;79Hxyz"},
      {"position below the window", "\x1b[24;1Hx"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    WriteText(dir / "FAULT.ANS", f.bytes);
    EXPECT_NE(ShowBoth(dir / "FAULT.ANS", f.bytes), "");
  }
  const std::string good = "\x1b[0m\x1b[2J\x1b[H\x1b[3;5H\x1b[1;33;44mok\x1b[5C\x1b[K\r\nnext";
  WriteText(dir / "GOOD.ANS", good);
  EXPECT_EQ(ShowBoth(dir / "GOOD.ANS", good), "");
}

}  // namespace
