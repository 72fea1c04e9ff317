// The local mirror against a real terminal: the same ANSI file shown by the door and
// rendered by libvterm must give the same characters and colours in every cell.
//
// The file holds only what both understand alike: colours, cursor placement and moves
// that stay on the screen, clear to end of line, clear screen followed by a home (a VT100
// does not home on ESC[2J), CR, LF, BS, BEL and text that never writes column 80 (a
// VT100 wraps late). ESC[s and ESC[u are left out: libvterm reads ESC[s as DECSLRM.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "door/ansi_interpreter.h"
#include "door/output.h"
#include "platform/terminal/screen.h"
#include "startup/session.h"
#include "term_view.h"
#include "vterm_screen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Cp437ToUnicode;
using testing_support::VtermScreen;

constexpr int kRows = 23;  // the door's window; the terminal is as tall
constexpr int kCols = 80;

// A random screen of the sequences both sides share, with the cursor tracked so that
// every move stays on the screen.
class ScreenGenerator {
 public:
  explicit ScreenGenerator(uint32_t seed) : rng_(seed) {}

  std::string Make(size_t minBytes) {
    while (out_.size() < minBytes) Step();
    return out_;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void Csi(const std::string& body) { out_ += "\x1b[" + body; }

  void Colour() {
    static const int kCodes[] = {0, 1, 5, 30, 31, 32, 33, 34, 35, 36, 37,
                                 40, 41, 42, 43, 44, 45, 46, 47};
    std::string params;
    int n = Pick(0, 4);
    for (int i = 0; i < n; ++i) {
      std::string code = std::to_string(kCodes[Pick(0, std::size(kCodes) - 1)]);
      if (params.size() + code.size() + 1 > 13) break;  // the door keeps 14 characters
      params += (params.empty() ? "" : ";") + code;
    }
    Csi(params + "m");
  }

  void Text() {
    int room = kCols - col_;  // never column 80
    if (room <= 0) return NewLine();
    int n = Pick(1, std::min(room, 24));
    for (int i = 0; i < n; ++i) {
      int c = Pick(0, 3) == 0 ? Pick(0x80, 0xFF) : Pick(0x20, 0x7E);
      out_ += static_cast<char>(c);
    }
    col_ += n;
  }

  void NewLine() {
    bool lineFeedOnly = Pick(0, 2) == 0;  // 10 alone keeps the column
    out_ += lineFeedOnly ? "\n" : "\r\n";
    if (!lineFeedOnly) col_ = 1;
    row_ = std::min(row_ + 1, kRows);
  }

  void Place() {
    int row = Pick(1, kRows), col = Pick(1, kCols);
    switch (Pick(0, 3)) {
      case 0: Csi(std::to_string(row) + ";" + std::to_string(col) + "H"); break;
      case 1: Csi(std::to_string(row) + ";" + std::to_string(col) + "f"); break;
      case 2: Csi(std::to_string(row) + "H"); col = 1; break;
      default: Csi("H"); row = col = 1; break;
    }
    row_ = row;
    col_ = col;
  }

  void Move() {
    int dir = Pick(0, 3);
    int limit = dir == 0 ? row_ - 1 : dir == 1 ? kRows - row_ : dir == 2 ? kCols - col_ : col_ - 1;
    if (limit < 1) return;
    int n = Pick(1, limit);
    Csi((n == 1 && Pick(0, 1) == 0 ? std::string() : std::to_string(n)) + "ABCD"[dir]);
    if (dir == 0) row_ -= n;
    if (dir == 1) row_ += n;
    if (dir == 2) col_ += n;
    if (dir == 3) col_ -= n;
  }

  void Step() {
    switch (Pick(0, 17)) {
      case 0: case 1: case 2: case 3: case 4: case 5: Text(); break;
      case 6: case 7: case 8: Colour(); break;
      case 9: case 10: Place(); break;
      case 11: case 12: Move(); break;
      case 13: NewLine(); break;
      case 14: Csi("K"); break;
      case 15:
        if (Pick(0, 9) == 0) {
          Csi("2J");
          Csi("H");
          row_ = col_ = 1;
        }
        break;
      case 16:
        if (col_ > 1) {
          out_ += '\b';
          --col_;
        }
        break;
      default: out_ += '\a'; break;
    }
  }

  std::mt19937 rng_;
  std::string out_;
  int row_ = 1, col_ = 1;
};

class AnsiVsVtermTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalSession = true;
    plat::ResetScreen();
    plat::Window(1, 1, kCols, kRows);
    ResetAnsiInterpreter();
    dir_ = fs::temp_directory_path() / ("vurirud_vterm_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ResetAnsiInterpreter();
    plat::ResetScreen();
    fs::remove_all(dir_);
  }

  static std::string Differences(const VtermScreen& term) {
    return testing_support::LocalScreenDifferences(term, kRows);
  }

  fs::path dir_;
};

TEST_F(AnsiVsVtermTest, FileShownByTheDoorMatchesTheTerminal) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string screen = ScreenGenerator(seed).Make(20000);
    fs::path file = dir_ / ("SCREEN" + std::to_string(seed) + ".ANS");
    std::ofstream(file, std::ios::binary) << screen;

    plat::ResetScreen();
    plat::Window(1, 1, kCols, kRows);
    ResetAnsiInterpreter();
    ASSERT_TRUE(SendFile(file.string()));

    VtermScreen term(kRows, kCols);
    term.Feed(testing_support::Cp437ToUtf8(screen));
    EXPECT_EQ(Differences(term), "");
    EXPECT_EQ(static_cast<int>(plat::TakePendingBeeps()), term.Bells());
    EXPECT_EQ(plat::CursorCol(), term.CursorCol());
    EXPECT_EQ(plat::CursorRow(), term.CursorRow());
  }
}

// The same stream in pieces of any size, cut inside sequences too.
TEST_F(AnsiVsVtermTest, StreamInPiecesMatchesTheTerminal) {
  std::mt19937 cuts(99);
  for (uint32_t seed = 100; seed <= 105; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string screen = ScreenGenerator(seed).Make(8000);
    plat::ResetScreen();
    plat::Window(1, 1, kCols, kRows);
    ResetAnsiInterpreter();
    VtermScreen term(kRows, kCols);
    for (size_t at = 0; at < screen.size();) {
      size_t n = std::min<size_t>(screen.size() - at, cuts() % 9 + 1);
      LocalWrite(reinterpret_cast<const uint8_t*>(screen.data() + at), static_cast<uint16_t>(n));
      term.Feed(testing_support::Cp437ToUtf8(std::string_view(screen).substr(at, n)));
      at += n;
    }
    EXPECT_EQ(Differences(term), "");
    EXPECT_EQ(plat::CursorCol(), term.CursorCol());
    EXPECT_EQ(plat::CursorRow(), term.CursorRow());
  }
}

}  // namespace
