// The shipped screen files: only sequences the door's mirror understands, and the places
// the door draws over left blank.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kWindowRows = 23;  // rows 24-25 carry the sysop's status bar

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits "1;37;44" at ';'.
std::vector<std::string> SplitParams(const std::string& params) {
  std::vector<std::string> out(1);
  for (char c : params) {
    if (c == ';') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

bool AllDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool SgrNumberKnown(const std::string& n) {
  if (n.empty() || n.size() > 2 || !AllDigits(n)) return n.empty();
  int v = std::stoi(n);
  return v == 0 || v == 1 || v == 5 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47);
}

// Every problem found in Bytes that the door's mirror would show differently from the
// caller's terminal, one text each.
std::vector<std::string> CheckBytes(const std::string& bytes) {
  std::vector<std::string> problems;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::string where = " at byte " + std::to_string(i);
    if (c != 27) {
      // Control bytes show as glyphs on some terminals and act on others; 1Ah ends a
      // file for many viewers.
      if ((c < 32 && c != '\r' && c != '\n') || c == 127) {
        problems.push_back("control byte " + std::to_string(c) + where);
      }
      continue;
    }
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      problems.push_back("ESC not followed by [" + where);
      continue;
    }
    // The mirror gathers at most 14 characters, the final letter included.
    size_t j = i + 2;
    while (j < bytes.size() && !IsLetter(static_cast<unsigned char>(bytes[j]))) ++j;
    if (j >= bytes.size()) {
      problems.push_back("unfinished sequence" + where);
      break;
    }
    std::string params = bytes.substr(i + 2, j - i - 2);
    char final = bytes[j];
    if (params.size() + 1 > 14) problems.push_back("sequence longer than 14" + where);
    std::string name = "ESC[" + params + final + where;
    switch (final) {
      case 'A': case 'B': case 'C': case 'D':
        if (!AllDigits(params)) problems.push_back("bad move " + name);
        break;
      case 'H': case 'f':
        for (const auto& p : SplitParams(params)) {
          if (!AllDigits(p)) problems.push_back("bad position " + name);
        }
        break;
      case 'J':
        if (params != "2") problems.push_back("only ESC[2J clears: " + name);
        break;
      case 'K': case 's': case 'u':
        if (!params.empty()) problems.push_back("parameters the mirror ignores: " + name);
        break;
      case 'm':
        for (const auto& p : SplitParams(params)) {
          if (!SgrNumberKnown(p)) problems.push_back("colour code " + p + " in " + name);
        }
        break;
      default:
        problems.push_back("unknown sequence " + name);
    }
    i = j;
  }
  return problems;
}

struct Cell {
  unsigned char ch = ' ';
  uint8_t attr = 0x07;
};

// The bytes played onto an 80x25 screen the way the door's mirror plays them, inside
// the window of rows 1-23. Anything that would scroll the window or put a character in
// column 80 is a problem: the mirror wraps at once after column 80 where most terminals
// wait, so the two screens would part.
struct Screen {
  std::array<std::array<Cell, kCols + 1>, kRows + 1> cells{};
  std::vector<std::string> problems;
  int col = 1, row = 1;
  int saved_col = 1, saved_row = 1;
  uint8_t attr = 0x07;

  void Put(unsigned char c) {
    if (c == '\r') { col = 1; return; }
    if (c == '\n') { Down(); return; }
    if (col == kCols) {
      problems.push_back("character in column 80 of row " + std::to_string(row));
    }
    cells[row][col] = {c, attr};
    if (++col > kCols) {
      col = 1;
      Down();
    }
  }
  void Down() {
    if (++row > kWindowRows) {
      problems.push_back("the window scrolls");
      row = kWindowRows;
    }
  }
  // A number as the mirror reads it: malformed reads as 0, low 8 bits only.
  static int Num(const std::string& s, int if_empty) {
    if (s.empty()) return if_empty;
    if (s.size() > 5 || !AllDigits(s)) return 0;
    return std::stoi(s) & 0xFF;
  }
  void MoveTo(int c, int r) {
    if (c >= 1 && c <= kCols && r >= 1 && r <= kWindowRows) {
      col = c;
      row = r;
    } else {
      problems.push_back("cursor sent outside the window");
    }
  }
  void Sgr(const std::string& params) {
    static constexpr std::array<uint8_t, 8> kPc = {0, 4, 2, 6, 1, 5, 3, 7};
    for (const auto& p : SplitParams(params)) {
      int v = Num(p, 0);
      if (v == 0) attr = 0x07;
      if (v == 1) attr |= 0x08;
      if (v == 5) attr |= 0x80;
      if (v >= 30 && v <= 37) attr = (attr & ~0x07) | kPc[v - 30];
      if (v >= 40 && v <= 47) attr = (attr & ~0x70) | (kPc[v - 40] << 4);
    }
  }
  void Sequence(const std::string& params, char final) {
    auto parts = SplitParams(params);
    int n = Num(params, 1);
    switch (final) {
      case 'A': MoveTo(col, row - n); break;
      case 'B': MoveTo(col, row + n); break;
      case 'C': MoveTo(col + n, row); break;
      case 'D': MoveTo(col - n, row); break;
      case 'H': case 'f':
        MoveTo(parts.size() > 1 ? Num(parts[1], 1) : 1, Num(parts[0], 1));
        break;
      case 'J':
        for (int r = 1; r <= kWindowRows; ++r) {
          for (int c = 1; c <= kCols; ++c) cells[r][c] = {' ', attr};
        }
        col = row = 1;
        break;
      case 'K':
        for (int c = col; c <= kCols; ++c) cells[row][c] = {' ', attr};
        break;
      case 'm': Sgr(params); break;
      case 's': saved_col = col; saved_row = row; break;
      case 'u': MoveTo(saved_col, saved_row); break;
    }
  }
  void Play(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      auto c = static_cast<unsigned char>(bytes[i]);
      if (c != 27) {
        Put(c);
        continue;
      }
      size_t j = i + 2;
      while (j < bytes.size() && !IsLetter(static_cast<unsigned char>(bytes[j]))) ++j;
      if (j >= bytes.size()) return;
      Sequence(bytes.substr(i + 2, j - i - 2), bytes[j]);
      i = j;
    }
  }
  bool Blank(int c, int r) const {
    const Cell& cell = cells[r][c];
    return (cell.ch == ' ' || cell.ch == 0) && (cell.attr & 0x70) == 0;
  }
};

struct Area {
  int row, first_col, last_col;
};

struct ScreenFile {
  const char* path;
  std::vector<Area> door_draws_here;  // must stay blank on black
  std::vector<Area> labels;           // must hold something
};

std::vector<Area> Rows(int first_row, int last_row, int first_col, int last_col) {
  std::vector<Area> out;
  for (int r = first_row; r <= last_row; ++r) out.push_back({r, first_col, last_col});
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

TEST(ScreenFiles, UseOnlyWhatTheMirrorUnderstands) {
  for (const auto& file : Files()) {
    std::string bytes = ReadFile(std::string(SOURCE_DIR) + file.path);
    ASSERT_FALSE(bytes.empty()) << file.path;
    EXPECT_LT(bytes.size(), 64000u) << file.path;
    for (const auto& problem : CheckBytes(bytes)) ADD_FAILURE() << file.path << ": " << problem;
  }
}

TEST(ScreenFiles, LeaveTheDoorsPlacesBlank) {
  for (const auto& file : Files()) {
    std::string bytes = ReadFile(std::string(SOURCE_DIR) + file.path);
    ASSERT_FALSE(bytes.empty()) << file.path;
    Screen screen;
    screen.Play(bytes);
    for (const auto& problem : screen.problems) ADD_FAILURE() << file.path << ": " << problem;
    for (int r = kWindowRows + 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        EXPECT_TRUE(screen.Blank(c, r)) << file.path << ": status bar row " << r << " col " << c;
      }
    }
    for (const auto& area : file.door_draws_here) {
      for (int c = area.first_col; c <= area.last_col; ++c) {
        EXPECT_TRUE(screen.Blank(c, area.row))
            << file.path << ": row " << area.row << " col " << c << " holds '"
            << screen.cells[area.row][c].ch << "' attr " << int(screen.cells[area.row][c].attr);
      }
    }
    for (const auto& area : file.labels) {
      bool found = false;
      for (int c = area.first_col; c <= area.last_col; ++c) {
        if (!screen.Blank(c, area.row)) found = true;
      }
      EXPECT_TRUE(found) << file.path << ": no label in row " << area.row;
    }
  }
}

// The checks above must catch the usual ways ANSI art goes wrong.
TEST(ScreenFiles, ChecksCatchFaultyArt) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> sequence_faults = {
      {"256 colours", "\x1b[38;5;208mx"},
      {"autowrap mode", "\x1b[?7h"},
      {"clear below", "\x1b[0J"},
      {"reverse video", "\x1b[7m"},
      {"bright background", "\x1b[104m"},
      {"scroll region", "\x1b[1;23r"},
      {"too long for the mirror", "\x1b[0;1;37;40;5;1;32m"},
      {"end of file byte", std::string("a\x1a" "b")},
      {"lone ESC", "\x1b" "c"},
  };
  for (const auto& c : sequence_faults) EXPECT_FALSE(CheckBytes(c.bytes).empty()) << c.name;
  EXPECT_TRUE(CheckBytes("\x1b[0m\x1b[2J\x1b[3;5H\x1b[1;33;44mok\x1b[5C\x1b[s\x1b[u\x1b[K\r\n")
                  .empty());

  const std::vector<Case> layout_faults = {
      {"column 80", "\x1b[10;80Hx"},
      {"line feed on the last row", "\x1b[23;1Hx\r\n"},
      {"wrap off the last row", "\x1b[23;79Hxyz"},
      {"position below the window", "\x1b[24;1Hx"},
  };
  for (const auto& c : layout_faults) {
    Screen screen;
    screen.Play(c.bytes);
    EXPECT_FALSE(screen.problems.empty()) << c.name;
  }
  Screen screen;
  screen.Play("\x1b[5;3H\x1b[1;31;44mab\x1b[2Cc");
  EXPECT_EQ(screen.cells[5][3].ch, 'a');
  EXPECT_EQ(screen.cells[5][3].attr, 0x1C);
  EXPECT_EQ(screen.cells[5][7].ch, 'c');
  EXPECT_TRUE(screen.Blank(5, 5));
  EXPECT_FALSE(screen.Blank(4, 5));
  EXPECT_TRUE(screen.problems.empty());
}

}  // namespace
