// The output path: the local ANSI interpreter on the screen memory, SendText and SendFile
// on both sides, and the ANSI sequence builders.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "door/ansi.h"
#include "door/ansi_interpreter.h"
#include "door/output.h"
#include "platform/dos/exit_chain.h"
#include "door_line_fixture.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"

namespace {

namespace fs = std::filesystem;

// Rows 24 and 25 are the bar rows. Fill and bar cells differ in both character and attribute, so a
// stray write or clear shows up in either half of a cell.
constexpr int kWindowRows = 23;
constexpr uint8_t kFillChar = '.';
constexpr uint8_t kFillAttr = 0x1F;
constexpr uint8_t kBarChar = '#';
constexpr uint8_t kBarAttr = 0x70;

// Everything the interpreter can change.
struct ScreenState {
  std::array<uint8_t, plat::kScreenBytes> memory{};
  int col = 0, row = 0;
  uint8_t attr = 0, savedX = 0, savedY = 0;
  unsigned beeps = 0;
  bool pending = false;
  // The comparison covers every field, so two runs that draw the same picture still differ if one
  // beeped more often, saved another cursor place or was left inside a sequence.
  bool operator==(const ScreenState&) const = default;
};

ScreenState Capture() {
  ScreenState s;
  std::memcpy(s.memory.data(), plat::ScreenMemory, plat::kScreenBytes);
  s.col = plat::CursorCol();
  s.row = plat::CursorRow();
  s.attr = plat::TextAttr;
  s.savedX = AnsiSavedX;
  s.savedY = AnsiSavedY;
  // Taking the beeps belongs to the capture: the number counts what was written since
  // ResetScreenState last emptied it.
  s.beeps = plat::TakePendingBeeps();
  s.pending = EscapePending();
  return s;
}

void Write(std::string_view bytes) {
  // The length is narrowed to 16 bits, so one call can pass at most 65535 bytes; 65536 would
  // arrive as 0. The longest input in these tests is a little over 300 bytes.
  LocalWrite(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
}

std::string Printable(std::string_view s) {
  std::string out;
  // Reading each byte as unsigned keeps the table index in range: 0xE1 gives 14 and 1, printed as
  // \xE1, where a signed char would index below the table.
  for (unsigned char c : s) {
    if (c == 27)
      out += "ESC";
    else if (c < 32 || c >= 127)
      out += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The door's screen as the session has it: the window above the two bar rows, the window
// filled with a pattern that clears and writes show up against, the bar rows marked.
class OutputPathTest : public door_test::DoorLineTest {
 protected:
  void SetUp() override {
    DoorLineTest::SetUp();
    ResetScreenState(10, 5, 0x07);
  }

  void TearDown() override {
    // Several tests stop in the middle of a sequence or on random bytes. Without this reset the
    // next test's first bytes could be taken as the rest of that sequence.
    ResetAnsiInterpreter();
    DoorLineTest::TearDown();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static void ResetScreenState(int col, int row, uint8_t attr) {
    plat::ResetScreen();
    // The window is set before the cursor is placed, because it bounds where the cursor may stand
    // and which rows scroll.
    plat::Window(1, 1, plat::kScreenCols, kWindowRows);
    ResetAnsiInterpreter();
    for (int r = 1; r <= plat::kScreenRows; ++r)
      for (int c = 1; c <= plat::kScreenCols; ++c) {
        // A cell is two bytes, character then attribute, and a row is 160 bytes. Column 10 of row
        // 5 is at 4 * 160 + 9 * 2 = 658. Writing the memory directly fills all the rows, the bar
        // included, without moving the cursor or scrolling.
        uint8_t* cell = &plat::ScreenMemory[(r - 1) * 160 + (c - 1) * 2];
        cell[0] = r <= kWindowRows ? kFillChar : kBarChar;
        cell[1] = r <= kWindowRows ? kFillAttr : kBarAttr;
      }
    plat::GotoXY(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
    plat::TextAttr = attr;
    // The count is thrown away here so that a later Capture reports only the beeps of the case
    // under test.
    plat::TakePendingBeeps();
  }

  // The two bar rows are never touched by the door's output.
  static bool BarRowsUntouched() {
    for (int r = kWindowRows + 1; r <= plat::kScreenRows; ++r)
      for (int c = 1; c <= plat::kScreenCols; ++c)
        if (plat::CellChar(c, r) != kBarChar || plat::CellAttr(c, r) != kBarAttr) return false;
    return true;
  }

  static bool CursorInWindow() {
    return plat::CursorCol() >= 1 && plat::CursorCol() <= plat::kScreenCols &&
           plat::CursorRow() >= 1 && plat::CursorRow() <= kWindowRows;
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    if (dir_.empty()) {
      // The process number and the test name keep test processes that run side by side out of each
      // other's directory. It is made on the first call only, and TearDown removes it.
      dir_ = fs::temp_directory_path() /
             ("vurirud_output_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::create_directories(dir_);
    }
    fs::path path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // The caller's line, taken by the port; what the port set-up sent is dropped.
  void StartCaller() {
    // The clock is fixed before the session starts, so the passing of time adds no output of its
    // own to the bytes a test compares.
    plat::SetTestClock(plat::DateTime{1997, 6, 15, 12, 0, 0});
    StartRemote();
    line.Drain();
    // The pattern is laid down again after the start, so each test begins from the same screen
    // whatever the start-up drew.
    ResetScreenState(10, 5, 0x07);
  }

  // Empty until WriteFile first runs; TearDown relies on that to know whether there is anything to
  // delete.
  fs::path dir_;
};

// Columns and rows count from 1, column first, while the sequences in the inputs give the row
// first.
struct CellWant {
  int col, row;
  uint8_t ch, attr;
};

// A case holds the cursor and colour before the write, the input, the cursor and colour expected
// after it, and a sample of cells. Cells that are not listed are not checked.
struct ScreenCase {
  const char* name;
  int col, row;
  uint8_t attr;
  std::string input;
  int wantCol, wantRow;
  uint8_t wantAttr;
  std::vector<CellWant> cells;
};

// The table is built on the first call and shared by the tests that walk it. Moves are worked out
// in 8 bits and refused if they leave the window: 250C from column 10 gives 260 - 256 = 4 and is
// taken, 71C gives 81 and is not. In the cut-off m case the text has 15 characters; the first 14
// are kept and the last of those is removed, so 32 becomes 3, which sets nothing, and 1, 37, 40
// and 5 leave 8F.
const std::vector<ScreenCase>& ScreenCases() {
  static const std::vector<ScreenCase> cases = {
      // Clearing.
      {"2J clears the window only", 10, 5, 0x1E, "\x1b[2J", 1, 1, 0x1E,
       {{1, 1, ' ', 0x1E}, {80, 23, ' ', 0x1E}, {10, 5, ' ', 0x1E}}},
      {"J alone does nothing", 10, 5, 0x07, "\x1b[J", 10, 5, 0x07, {{1, 1, '.', 0x1F}, {10, 5, '.', 0x1F}}},
      {"0J does nothing", 10, 5, 0x07, "\x1b[0J", 10, 5, 0x07, {{1, 1, '.', 0x1F}, {80, 23, '.', 0x1F}}},
      {"02J is not 2J", 10, 5, 0x07, "\x1b[02J", 10, 5, 0x07, {{1, 1, '.', 0x1F}}},
      {"K clears to the row end", 10, 5, 0x2A, "\x1b[K", 10, 5, 0x2A,
       {{9, 5, '.', 0x1F}, {10, 5, ' ', 0x2A}, {80, 5, ' ', 0x2A}, {10, 6, '.', 0x1F}}},
      {"1K clears to the row end too", 10, 5, 0x2A, "\x1b[1K", 10, 5, 0x2A,
       {{9, 5, '.', 0x1F}, {10, 5, ' ', 0x2A}, {80, 5, ' ', 0x2A}}},
      {"2K clears to the row end too", 10, 5, 0x2A, "\x1b[2K", 10, 5, 0x2A,
       {{1, 5, '.', 0x1F}, {9, 5, '.', 0x1F}, {10, 5, ' ', 0x2A}, {80, 5, ' ', 0x2A}}},
      // Placement.
      {"5H is row 5 column 1", 10, 7, 0x07, "\x1b[5H", 1, 5, 0x07, {}},
      {"H is home", 10, 7, 0x07, "\x1b[H", 1, 1, 0x07, {}},
      {";H is home", 10, 7, 0x07, "\x1b[;H", 1, 1, 0x07, {}},
      {"5;H is row 5 column 1", 10, 7, 0x07, "\x1b[5;H", 1, 5, 0x07, {}},
      {";7H is row 1 column 7", 10, 7, 0x07, "\x1b[;7H", 7, 1, 0x07, {}},
      {"12;5f is row 12 column 5", 10, 7, 0x07, "\x1b[12;5f", 5, 12, 0x07, {}},
      {"30;90H is ignored", 10, 7, 0x07, "\x1b[30;90H", 10, 7, 0x07, {}},
      {"5;90H is ignored whole", 10, 7, 0x07, "\x1b[5;90H", 10, 7, 0x07, {}},
      {"24;1H (a bar row) is ignored", 10, 7, 0x07, "\x1b[24;1H", 10, 7, 0x07, {}},
      {"0;5H (row 0) is ignored", 10, 7, 0x07, "\x1b[0;5H", 10, 7, 0x07, {}},
      {"261;5H is row 5 (low 8 bits)", 10, 7, 0x07, "\x1b[261;5H", 5, 5, 0x07, {}},
      // Relative moves.
      {"3A from row 2 stays", 10, 2, 0x07, "\x1b[3A", 10, 2, 0x07, {}},
      {"A is one up", 10, 5, 0x07, "\x1b[A", 10, 4, 0x07, {}},
      {"0A does not move", 10, 5, 0x07, "\x1b[0A", 10, 5, 0x07, {}},
      {"2B is two down", 10, 5, 0x07, "\x1b[2B", 10, 7, 0x07, {}},
      {"19B from row 5 stays (row 24)", 10, 5, 0x07, "\x1b[19B", 10, 5, 0x07, {}},
      {"C is one right", 10, 5, 0x07, "\x1b[C", 11, 5, 0x07, {}},
      {"71C from column 10 stays", 10, 5, 0x07, "\x1b[71C", 10, 5, 0x07, {}},
      {"250C wraps modulo 256 to column 4", 10, 5, 0x07, "\x1b[250C", 4, 5, 0x07, {}},
      {"256C is 0C", 10, 5, 0x07, "\x1b[256C", 10, 5, 0x07, {}},
      {"5D is five left", 10, 5, 0x07, "\x1b[5D", 5, 5, 0x07, {}},
      {"10D from column 10 stays", 10, 5, 0x07, "\x1b[10D", 10, 5, 0x07, {}},
      // Colours.
      {"1;33;44m gives 1E", 10, 5, 0x07, "\x1b[1;33;44mZ", 11, 5, 0x1E, {{10, 5, 'Z', 0x1E}}},
      {"0;31m gives 04", 10, 5, 0x07, "\x1b[0;31mZ", 11, 5, 0x04, {{10, 5, 'Z', 0x04}}},
      {"5;32m gives 82", 10, 5, 0x07, "\x1b[5;32mZ", 11, 5, 0x82, {{10, 5, 'Z', 0x82}}},
      {"7m changes nothing", 10, 5, 0x07, "\x1b[7mZ", 11, 5, 0x07, {{10, 5, 'Z', 0x07}}},
      {"the cut-off m sequence gives 8F", 10, 5, 0x07, "\x1b[1;37;40;5;1;32mZ", 11, 5, 0x8F,
       {{10, 5, 'Z', 0x8F}}},
      {"a letter ends a long sequence", 10, 5, 0x07, "\x1b[1;2;3;4;5;6;7;8;9mZ", 11, 5, 0x8F,
       {{10, 5, 'Z', 0x8F}}},
      {"m alone resets", 10, 5, 0x9E, "\x1b[m", 10, 5, 0x07, {}},
      {"an empty last number resets", 10, 5, 0x07, "\x1b[44;m", 10, 5, 0x07, {}},
      {"30-37 keep bright and blink", 10, 5, 0x8F, "\x1b[31m", 10, 5, 0x8C, {}},
      {"40-47 keep the rest", 10, 5, 0x8F, "\x1b[42m", 10, 5, 0xAF, {}},
      {"300m is 44 (low 8 bits)", 10, 5, 0x07, "\x1b[300m", 10, 5, 0x17, {}},
      {"a number after blanks counts", 10, 5, 0x07, "\x1b[ 31m", 10, 5, 0x04, {}},
      {"a signed number counts", 10, 5, 0x07, "\x1b[+44m", 10, 5, 0x17, {}},
      {"ten digits count", 10, 5, 0x07, "\x1b[0000000044m", 10, 5, 0x17, {}},
      {"a number past 32 bits reads as 0", 10, 5, 0x07, "\x1b[44;4294967340m", 10, 5, 0x07, {}},
      {"a number with a dot reads as 0", 10, 5, 0x1E, "\x1b[44;31.m", 10, 5, 0x07, {}},
      // The sequence text holds 14 characters.
      {"13 digits and H fit", 10, 5, 0x07, "\x1b[0000000000012H", 1, 12, 0x07, {}},
      {"14 digits: H dropped, last digit removed", 10, 5, 0x07, "\x1b[00000000000012H", 1, 1, 0x07, {}},
      {"an overflowing number reads as 0", 10, 5, 0x07, "\x1b[12345678901234567H", 10, 5, 0x07, {}},
      // Save and restore.
      {"s then u comes back", 10, 5, 0x07, "\x1b[s\x1b[20;30H\x1b[u", 10, 5, 0x07, {}},
      {"u without s goes to 1,1", 10, 5, 0x07, "\x1b[u", 1, 1, 0x07, {}},
      // The byte after ESC is not looked at; other letters do nothing.
      {"any byte after ESC counts as [", 10, 5, 0x07, "\x1bX2J", 1, 1, 0x07, {{10, 5, ' ', 0x07}}},
      {"a letter after ESC is skipped", 10, 5, 0x07, "\x1b" "A5B", 10, 10, 0x07, {}},
      {"unknown letters do nothing", 10, 5, 0x07, "\x1b[5X\x1b[?25hZ", 11, 5, 0x07, {{10, 5, 'Z', 0x07}}},
      // Text.
      {"text after a sequence continues", 10, 5, 0x07, "\x1b[2CAB", 14, 5, 0x07,
       {{11, 5, '.', 0x1F}, {12, 5, 'A', 0x07}, {13, 5, 'B', 0x07}}},
      {"8 steps left without erasing", 10, 5, 0x07, "AB\bC", 12, 5, 0x07,
       {{10, 5, 'A', 0x07}, {11, 5, 'C', 0x07}, {12, 5, '.', 0x1F}}},
      {"8 in column 1 stays", 1, 5, 0x07, "\b\bA", 2, 5, 0x07, {{1, 5, 'A', 0x07}}},
      {"10 moves down in the same column", 10, 5, 0x07, "AB\nC", 13, 6, 0x07,
       {{10, 5, 'A', 0x07}, {11, 5, 'B', 0x07}, {12, 6, 'C', 0x07}, {10, 6, '.', 0x1F}}},
      {"13 returns to column 1", 10, 5, 0x07, "AB\rC", 2, 5, 0x07, {{1, 5, 'C', 0x07}, {10, 5, 'A', 0x07}}},
      {"7 beeps and writes nothing", 10, 5, 0x07, "A\aB", 12, 5, 0x07, {{10, 5, 'A', 0x07}, {11, 5, 'B', 0x07}}},
      {"the window wraps and scrolls above the bar", 80, 23, 0x07, "YZ", 2, 23, 0x07,
       {{80, 22, 'Y', 0x07}, {1, 23, 'Z', 0x07}, {2, 23, ' ', 0x07}, {80, 23, ' ', 0x07},
        {1, 1, '.', 0x1F}}},
  };
  return cases;
}

void ExpectScreen(const ScreenCase& c, const std::string& how) {
  SCOPED_TRACE(std::string(c.name) + " [" + Printable(c.input) + "] " + how);
  EXPECT_EQ(plat::CursorCol(), c.wantCol);
  EXPECT_EQ(plat::CursorRow(), c.wantRow);
  EXPECT_EQ(plat::TextAttr, c.wantAttr);
  for (const CellWant& w : c.cells) {
    EXPECT_EQ(plat::CellChar(w.col, w.row), w.ch) << "char at " << w.col << "," << w.row;
    EXPECT_EQ(plat::CellAttr(w.col, w.row), w.attr) << "attr at " << w.col << "," << w.row;
  }
  // A sequence counts as finished once its letter has come, even when that letter no longer fitted
  // into the kept text.
  EXPECT_FALSE(EscapePending());
}

TEST_F(OutputPathTest, InterpreterActsOnTheLocalScreen) {
  for (const ScreenCase& c : ScreenCases()) {
    // Cursor, colour, saved place and any half-read sequence carry over between writes, so each
    // case needs a full reset.
    ResetScreenState(c.col, c.row, c.attr);
    Write(c.input);
    ExpectScreen(c, "in one write");
    EXPECT_TRUE(BarRowsUntouched()) << c.name;
  }
}

// A write may end anywhere, also inside a sequence: the next write finishes it, so the
// mirror follows the byte stream as the caller's terminal does.
TEST_F(OutputPathTest, SameResultWhenTheInputIsSplitAtAnyByte) {
  for (const ScreenCase& c : ScreenCases()) {
    ResetScreenState(c.col, c.row, c.attr);
    Write(c.input);
    // The single write is the reference. The splits are compared with this full state rather than
    // with the table's sampled cells, so a difference anywhere on the screen is found.
    ScreenState whole = Capture();
    // The split runs from 1 to size - 1, so neither part is empty. ESC[2J is cut after ESC, after
    // the bracket and after the 2.
    for (size_t at = 1; at < c.input.size(); ++at) {
      ResetScreenState(c.col, c.row, c.attr);
      Write(std::string_view(c.input).substr(0, at));
      Write(std::string_view(c.input).substr(at));
      EXPECT_TRUE(Capture() == whole) << c.name << " split at " << at;
    }
    ResetScreenState(c.col, c.row, c.attr);
    for (char ch : c.input) Write(std::string_view(&ch, 1));
    EXPECT_TRUE(Capture() == whole) << c.name << " byte by byte";
  }
}

TEST_F(OutputPathTest, UnfinishedSequenceWaitsForItsFinalLetter) {
  Write("\x1b[5;");
  EXPECT_TRUE(EscapePending());
  EXPECT_EQ(plat::CursorCol(), 10);
  // An empty write must neither finish nor forget the sequence being held.
  Write("");
  EXPECT_TRUE(EscapePending());
  // Together with the held part this reads ESC[5;7H, so the X lands in row 5, column 7. Had the
  // first part been lost, 7H would have been written as text.
  Write("7HX");
  EXPECT_FALSE(EscapePending());
  EXPECT_EQ(plat::CellChar(7, 5), 'X');

  // A bare ESC at the end: the next write's first byte is the skipped one.
  ResetScreenState(10, 5, 0x07);
  Write("\x1b");
  // The Q stands where the bracket normally does and is skipped; 2J then clears the window and
  // homes the cursor.
  Write("Q2J");
  EXPECT_EQ(plat::CellChar(10, 5), ' ');
  EXPECT_EQ(plat::CursorRow(), 1);
}

// Hostile bytes: every byte value, very long numbers, sequences that never end. Nothing
// may crash, read past the text, leave the window or touch the bar rows.
TEST_F(OutputPathTest, BadInputKeepsTheCursorInTheWindow) {
  for (int b = 0; b < 256; ++b) {
    // The byte is tried as plain text, right after ESC[, straight after an ESC and among the
    // numbers before the m. The state is not reset between rounds, so a sequence left open by one
    // byte runs on into the next round.
    std::string bytes = {static_cast<char>(b), '\x1b', '[', static_cast<char>(b), '\x1b',
                         static_cast<char>(b), '9', '9', ';', static_cast<char>(b), 'm'};
    Write(bytes);
    ASSERT_TRUE(CursorInWindow()) << "byte " << b;
  }
  ASSERT_TRUE(BarRowsUntouched());

  ResetScreenState(10, 5, 0x07);
  Write("\x1b[" + std::string(200, '9') + "A");
  EXPECT_EQ(plat::CursorRow(), 5) << "13 nines overflow StrToInt: no move";
  // Only zeros are kept of this text, since the 1, the semicolon and the sevens come too late to
  // fit. The row therefore reads as 0 and the H is refused.
  Write("\x1b[" + std::string(200, '0') + "1;" + std::string(200, '7') + "H");
  EXPECT_EQ(plat::CursorRow(), 5);
  // A colour other than 07 is set first, so that the reset made by the empty numbers can be seen.
  plat::TextAttr = 0x1E;
  Write("\x1b[" + std::string(300, ';'));
  EXPECT_TRUE(EscapePending());
  Write(std::string(300, '5') + "m");
  EXPECT_EQ(plat::TextAttr, 0x07) << "the 14 kept semicolons are empty numbers";

  // The seed is fixed and the values are cut down with a plain remainder, so every run sees the
  // same bytes and a failing round can be repeated.
  std::mt19937 rng(20260101);
  // ESC, the bracket and the semicolon are repeated to make them likelier, so that many rounds
  // form real sequences. About one byte in three is drawn from all 256 values instead.
  const std::string alphabet = "\x1b\x1b\x1b[[;;0123456789ABCDHJKfmsu?\a\b\n\r";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    int n = static_cast<int>(rng() % 40) + 1;
    for (int i = 0; i < n; ++i)
      bytes += rng() % 3 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    Write(bytes);
    // The rounds build on each other's state, so the bytes printed on a failure may not be enough
    // to reproduce it without the rounds before.
    ASSERT_TRUE(CursorInWindow()) << "round " << round << " " << Printable(bytes);
  }
  EXPECT_TRUE(BarRowsUntouched());
}

TEST_F(OutputPathTest, LongTextRunsAreWrittenWhole) {
  // 300 characters without an ESC cross the 255-character run boundary.
  ResetScreenState(1, 1, 0x07);
  std::string text;
  // Neighbouring letters differ, so a character lost or doubled where two runs meet shifts all
  // that follow and is caught.
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
  Write(text + "\x1b[1m!");
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(plat::CellChar(i % 80 + 1, i / 80 + 1), text[i]) << "char " << i;
  // 300 characters fill three rows of 80 and 60 columns of the fourth, so the mark stands in
  // column 61 of row 4. Its colour shows that the sequence behind the long text was still
  // recognised.
  EXPECT_EQ(plat::CellChar(300 % 80 + 1, 4), '!');
  EXPECT_EQ(plat::CellAttr(300 % 80 + 1, 4), 0x0F);
}

TEST_F(OutputPathTest, CtrlAIsDroppedFromTextsButKeptInFiles) {
  // The literal is split because a hex escape takes in every hex digit that follows: \x01B would
  // be one byte, not two.
  SendText("A\x01" "B\x01");
  EXPECT_EQ(plat::CellChar(10, 5), 'A');
  EXPECT_EQ(plat::CellChar(11, 5), 'B');
  EXPECT_EQ(plat::CursorCol(), 12);

  SendText("\x01\x01\x01");
  SendText("");
  EXPECT_EQ(plat::CursorCol(), 12);

  ResetScreenState(10, 5, 0x07);
  ASSERT_TRUE(SendFile(WriteFile("CTRLA.ANS", "A\x01" "B")));
  EXPECT_EQ(plat::CellChar(10, 5), 'A');
  // In a file the byte 01 takes up a cell like any other character, so B moves on to column 12.
  EXPECT_EQ(plat::CellChar(11, 5), 0x01);
  EXPECT_EQ(plat::CellChar(12, 5), 'B');
}

size_t OpenDescriptors() {
  // Listing the directory opens a descriptor itself, which is counted too. The number is only good
  // for comparing two calls, where that extra one cancels out.
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(OutputPathTest, FilesUpTo64000BytesAreShown) {
  std::string exact(64000, 'x');
  // Five bytes replace five, so the file stays at exactly 64000, the largest size accepted. 63996
  // is 799 * 80 + 76, which is why the text ends in column 76.
  exact.replace(0, 5, "\x1b[2J!");
  ASSERT_TRUE(SendFile(WriteFile("EXACT.ANS", exact)));
  // 2J, then 63996 characters from the top-left corner: the last one lands in column 76.
  EXPECT_EQ(plat::CursorCol(), 77);
  EXPECT_EQ(plat::CursorRow(), 23);
  EXPECT_EQ(plat::CellChar(76, 23), 'x');

  ResetScreenState(10, 5, 0x07);
  ScreenState before = Capture();
  // Counted before the refused file is opened, so that a return on the size check without closing
  // it shows as one descriptor more.
  size_t fds = OpenDescriptors();
  EXPECT_FALSE(SendFile(WriteFile("LARGE.ANS", std::string(64001, 'y'))));
  EXPECT_EQ(OpenDescriptors(), fds) << "the file was left open";
  EXPECT_TRUE(Capture() == before) << "something was shown";

  EXPECT_FALSE(SendFile(dir_.string() + "/MISSING.ANS"));
  // An empty file counts as shown, unlike a missing one, though neither changes the screen.
  EXPECT_TRUE(SendFile(WriteFile("EMPTY.ANS", "")));
  EXPECT_TRUE(Capture() == before);
}

TEST_F(OutputPathTest, TextsAndFilesOnTheCallersLine) {
  StartCaller();
  SendText("A\x01" "B");
  EXPECT_EQ(line.ReadBytes(2), "AB");
  EXPECT_EQ(plat::CellChar(11, 5), 'B');

  SendText("\x01\x01");
  // The marker proves that nothing came before it: if the text had sent a byte, that byte would be
  // read here instead of the mark. This is quicker than waiting for silence.
  SendRaw("#");
  EXPECT_EQ(line.ReadBytes(1), "#") << "a text of \\x01 alone sends nothing";

  ASSERT_TRUE(SendFile(WriteFile("CTRLA.ANS", "A\x01" "B")));
  EXPECT_EQ(line.ReadBytes(3), "A\x01" "B");

  // The drained send returns only once the caller has taken everything.
  std::string drained;
  // The reading has to happen on another thread, because the drained send waits for the caller and
  // would never return if this thread were to read afterwards. The sequence and the word are 7
  // bytes each, hence 14.
  std::thread reader([&] { drained = line.ReadBytes(14, 10000); });
  SendTextDrained("\x1b[1;31mdrained");
  // The string belongs to the reader thread until the join; only after it may the test look at the
  // bytes.
  reader.join();
  EXPECT_EQ(drained, "\x1b[1;31mdrained");
  EXPECT_EQ(plat::TextAttr, 0x0C);

  SendRaw("raw\x1b[2J");
  EXPECT_EQ(line.ReadBytes(7), "raw\x1b[2J");
  // The clear in the raw bytes went to the caller alone; had it been acted on here, this cell
  // would be blank.
  EXPECT_EQ(plat::CellChar(1, 1), kFillChar) << "SendRaw shows nothing";
}

// More than the line's buffers take at once: the send loop waits for room until all is out.
TEST_F(OutputPathTest, WholeFileReachesTheCaller) {
  StartCaller();
  std::string content;
  // The values run from 1 to 251 and repeat only after 251 bytes, so a lost, doubled or swapped
  // piece almost surely breaks the pattern. Byte 0 does not occur.
  for (int i = 0; i < 64000; ++i) content += static_cast<char>(i * 7 % 251 + 1);
  std::string path = WriteFile("BIG.ANS", content);
  std::string got;
  // The reader must already be running while the file is sent, since the send waits for room that
  // only reading makes.
  std::thread reader([&] { got = line.ReadBytes(content.size(), 20000); });
  EXPECT_TRUE(SendFile(path));
  reader.join();
  // Compared as a plain truth so that a failure prints the two sizes and not 64000 bytes twice.
  EXPECT_TRUE(got == content) << "received " << got.size() << " of " << content.size();
}

// The calls a screen is made of, among them ones that end a gather's gathering.
void DrawSample() {
  SetColor(14, 1);
  CursorTo(3, 4);
  SendText("A\x01" "B");
  ClearScreen();
  SendText("G");
  CursorTo(81, 2);  // outside the window: the cursor stays where it is
  SendText("\x1b[1;31mC");
  {
    // This gather is the outermost one when the sample is drawn directly, and lies inside another
    // when the test gathers the whole sample. Both must give the same bytes.
    OutputGather inner;
    CursorTo(70, 6);
    SendText("nested");
  }
  // The word fills columns 70 to 75 and leaves the cursor in 76, so the D lands in column 74, over
  // the second e. A position taken before the gathered text was applied would put it elsewhere.
  CursorLeft(2);  // from where the gathered text left the cursor
  SendText("D");
  SaveCursor();  // where the gathered text left the cursor, in its colour
  // Raw bytes go to the caller only, so they must keep their place between the texts without
  // changing the local saved cursor.
  SendRaw("\x1b[s");
  SendText("E");
  SetColor(2, 0);
  CursorTo(9, 9);
  SendText("F");
  // The cursor comes back to column 75 of row 6, so the H replaces the E written just after the
  // save.
  RestoreCursor();
  SendText("H");
}

TEST_F(OutputPathTest, GatheredOutputIsTheSameBytesAndTheSamePicture) {
  StartCaller();
  DrawSample();
  const std::string oneByOne = line.Drain();
  const ScreenState plain = Capture();
  ResetScreenState(10, 5, 0x07);
  {
    // The block matters: the gather sends when it goes out of scope, so the line is read and the
    // screen captured only after the closing brace.
    OutputGather gather;
    DrawSample();
  }
  EXPECT_EQ(Printable(line.Drain()), Printable(oneByOne));
  EXPECT_TRUE(Capture() == plain);

  // Until the gather ends, neither the caller nor the local screen has anything.
  ResetScreenState(10, 5, 0x07);
  const ScreenState before = Capture();
  {
    OutputGather gather;
    SetColor(12, 0);
    CursorTo(4, 7);
    SendText("[");
    // Checked while the gather is still alive; the same calls show up on both sides right after
    // the block.
    EXPECT_EQ(line.Drain(), "");
    EXPECT_TRUE(Capture() == before);
  }
  // PC colour 12 is bright red, so it becomes 1 and 31, and the position is sent with the row
  // first. The order of the calls is kept.
  EXPECT_EQ(Printable(line.Drain()), Printable("\x1b[1;31;40m\x1b[7;4H["));
  EXPECT_EQ(plat::CellChar(4, 7), '[');
  EXPECT_EQ(plat::CellAttr(4, 7), 0x0C);
  EXPECT_EQ(plat::CursorCol(), 5);
}

// A run-time error inside a gather: what was made before it still goes out both ways, and
// output after it is sent as it comes.
TEST_F(OutputPathTest, AnEndInsideAGatherStillSendsWhatWasMade) {
  StartCaller();
  try {
    OutputGather gather;
    SendText("made");
    // Unwinding destroys the gather before the handler runs, and it is that destructor which sends
    // the text.
    throw plat::ProgramEnd{};
  } catch (const plat::ProgramEnd&) {
  }
  EXPECT_EQ(line.Drain(), "made");
  // The word starts in column 10, so its last letter is in column 13.
  EXPECT_EQ(plat::CellChar(13, 5), 'e');
  EXPECT_FALSE(Gathering());
  SendText("x");
  EXPECT_EQ(line.Drain(), "x");
}

TEST(ColorSeq, BuildsTheSequenceFromTheColourParts) {
  // PC and ANSI colours swap red and blue: PC 4 is 31 and PC 1 is 44. A foreground from 8 to 15
  // adds bright, and a background from 8 to 15 adds blink, so background 12 gives 41 and 5. A part
  // above 15 is left out: 16 on 0 leaves only ;40.
  struct Case {
    uint8_t fg, bg;
    const char* seq;
  } cases[] = {
      {15, 1, "\x1b[1;37;44m"},  {14, 9, "\x1b[1;33;44;5m"}, {4, 12, "\x1b[0;31;41;5m"},
      {7, 0, "\x1b[0;37;40m"},   {0, 7, "\x1b[0;30;47m"},    {7, 255, "\x1b[0;37m"},
      {16, 0, "\x1b[;40m"},      {255, 16, "\x1b[m"},        {8, 15, "\x1b[1;30;47;5m"},
      {3, 6, "\x1b[0;36;43m"},   {13, 2, "\x1b[1;35;42m"},
  };
  // The colours are converted to int for the message, since a uint8_t would be printed as a
  // character.
  for (const auto& c : cases)
    EXPECT_EQ(ColorSeq(c.fg, c.bg), c.seq) << "fg " << int(c.fg) << " bg " << int(c.bg);
}

// A PC attribute turned into a sequence and read by the interpreter comes back, except
// that a bright foreground keeps a blink set earlier (only a reset removes it).
TEST_F(OutputPathTest, ColourSequencesRoundTripThroughTheInterpreter) {
  for (int a = 0; a < 256; ++a) {
    // Each round starts without blink; otherwise a bright colour would keep the blink of an
    // earlier round. Attribute 9E, for example, splits into foreground 14 and background 9.
    plat::TextAttr = 0x07;
    SetColor(a & 0x0F, a >> 4);
    EXPECT_EQ(plat::TextAttr, a) << "attribute " << a;
  }
  plat::TextAttr = 0x80;
  // The sequence starts with 1, which is no reset, so the old blink bit 80 is added to 1E and
  // gives 9E.
  SetColor(14, 1);
  EXPECT_EQ(plat::TextAttr, 0x9E);
  plat::TextAttr = 0x80;
  // A dark foreground starts its sequence with 0, which clears the blink before the colours are
  // set.
  SetColor(6, 1);
  EXPECT_EQ(plat::TextAttr, 0x16);
}

TEST_F(OutputPathTest, CursorBuildersActLocallyAndSendTheirSequences) {
  StartCaller();
  CursorTo(5, 12);
  EXPECT_EQ(line.ReadBytes(7), "\x1b[12;5H");
  EXPECT_EQ(plat::CursorCol(), 5);
  EXPECT_EQ(plat::CursorRow(), 12);

  CursorTo(81, 3);
  EXPECT_EQ(line.ReadBytes(7), "\x1b[3;81H") << "sent although ignored locally";
  EXPECT_EQ(plat::CursorCol(), 5);

  // Terminals take ESC[0D as one column left: a move by nothing sends nothing.
  CursorLeft(0);
  EXPECT_EQ(plat::CursorCol(), 5);
  CursorLeft(3);
  // These are the next bytes on the line, which also proves that the move by 0 sent nothing.
  EXPECT_EQ(line.ReadBytes(4), "\x1b[3D");
  EXPECT_EQ(plat::CursorCol(), 2);
  CursorLeft(2);
  EXPECT_EQ(line.ReadBytes(4), "\x1b[2D");
  EXPECT_EQ(plat::CursorCol(), 2) << "column 0 is outside the window";

  plat::TextAttr = 0x2E;
  ClearScreen();
  EXPECT_EQ(line.ReadBytes(4), "\x1b[2J");
  EXPECT_EQ(plat::CellChar(1, 1), ' ');
  EXPECT_EQ(plat::CellAttr(80, 23), 0x2E);
  EXPECT_EQ(plat::CellChar(1, 24), kBarChar);
  EXPECT_EQ(plat::CursorRow(), 1);

  // A local session: the same calls act locally and send nothing.
  LocalSession = true;
  CursorTo(7, 9);
  CursorLeft(2);
  EXPECT_EQ(plat::CursorCol(), 5);
  EXPECT_EQ(plat::CursorRow(), 9);
  ClearScreen();
  EXPECT_EQ(plat::CursorCol(), 1);
  EXPECT_EQ(plat::CellChar(5, 9), ' ');
  SetColor(14, 1);
  EXPECT_EQ(plat::TextAttr, 0x1E);
  // Switched back before the mark is sent, as SendRaw has to reach the line again.
  LocalSession = false;
  SendRaw("#");
  EXPECT_EQ(line.ReadBytes(1), "#");
}

TEST_F(OutputPathTest, RestoreCursorSendsPositionThenColour) {
  StartCaller();
  // Position and colour are set directly, not with CursorTo and SetColor, so these steps put
  // nothing on the line.
  plat::GotoXY(40, 20);
  plat::TextAttr = 0x07;
  SaveCursor();
  plat::GotoXY(7, 3);
  plat::TextAttr = 0x9E;  // blinking yellow on blue
  SaveCursor();           // one slot: the second save replaces the first
  CursorTo(1, 1);
  SetColor(2, 0);
  // The first bytes to arrive are those of CursorTo, so saving the cursor sends nothing. The two
  // sequences are 6 and 10 bytes long.
  EXPECT_EQ(line.ReadBytes(16), "\x1b[1;1H\x1b[0;32;40m");

  RestoreCursor();
  // The attribute 9E is sent as bright yellow on blue with blink. The second saved place comes
  // back, not column 40 of row 20.
  EXPECT_EQ(line.ReadBytes(18), "\x1b[3;7H\x1b[1;33;44;5m");
  EXPECT_EQ(plat::CursorCol(), 7);
  EXPECT_EQ(plat::CursorRow(), 3);
  EXPECT_EQ(plat::TextAttr, 0x9E);
}

}  // namespace
