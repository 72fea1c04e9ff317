// The idle monitor: the bytes of its frames (colours, rows of the wave and the beat for the
// seconds left), the sweep's course, and a whole showing with a caller on the line.
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "door_line_fixture.h"
#include "platform/dos/dos_path.h"
#include "sample_system.h"
#include "sysop/idle_monitor.h"

namespace {

using door_test::DoorLineTest;
using testing_support::TempDir;
using testing_support::WriteText;

// One drawn point: the colour sequence's parts, the row and the column.
struct Point {
  std::string color;
  int row, col;
  bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p) {
  return os << "{" << p.color << " @" << p.row << ";" << p.col << "}";
}

// A frame is nothing but colour, position and a full block, over and over.
std::vector<Point> Parse(const std::string& frame) {
  static const std::regex point("\x1b\\[([0-9;]+)m\x1b\\[([0-9]+);([0-9]+)H\xDB");
  std::vector<Point> points;
  size_t consumed = 0;
  for (std::sregex_iterator it(frame.begin(), frame.end(), point), end; it != end; ++it) {
    EXPECT_EQ(static_cast<size_t>(it->position()), consumed) << "stray bytes in the frame";
    consumed = static_cast<size_t>(it->position() + it->length());
    points.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3])});
  }
  EXPECT_EQ(consumed, frame.size()) << "stray bytes at the end of the frame";
  return points;
}

constexpr const char* kYellow = "1;33;40";
constexpr const char* kLightRed = "1;31;40";
constexpr const char* kRed = "0;31;40";
constexpr const char* kBlack = "0;30;40";
constexpr const char* kWhite = "1;37;40";
constexpr const char* kGrey = "0;37;40";
constexpr const char* kDarkGrey = "1;30;40";

class IdleMonitorTest : public DoorLineTest {};

TEST_F(IdleMonitorTest, FrameDrawsTheTrailingWaveAndBeat) {
  // Column 21: the trail stands on columns 20 down to 13, at the wave's crest (8 sin of
  // 90 degrees at column 20). Phase 5: the beat has risen to step 4.
  IdleSecondsLeft = 30;
  std::vector<Point> expected = {
      {kYellow, 20, 20},   {kWhite, 8, 20},     {kLightRed, 20, 19}, {kGrey, 9, 19},
      {kRed, 20, 18},      {kDarkGrey, 10, 18}, {kRed, 20, 17},      {kDarkGrey, 11, 17},
      {kRed, 20, 16},      {kDarkGrey, 12, 16}, {kRed, 19, 15},      {kDarkGrey, 12, 15},
      {kRed, 19, 14},      {kDarkGrey, 12, 14}, {kBlack, 19, 13},    {kBlack, 12, 13},
  };
  EXPECT_EQ(Parse(MonitorFrame({8, 21, 5})), expected);

  // Ten seconds or less: the wave is erased in black; five or less: no wave at all; below
  // five the beat is a flat line.
  IdleSecondsLeft = 10;
  std::vector<Point> points = Parse(MonitorFrame({8, 21, 5}));
  ASSERT_EQ(points.size(), 16u);
  EXPECT_EQ(points[0], (Point{kBlack, 20, 20}));
  EXPECT_EQ(points[1], (Point{kWhite, 8, 20}));
  IdleSecondsLeft = 5;
  points = Parse(MonitorFrame({8, 21, 5}));
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points[0], (Point{kWhite, 8, 20}));
  IdleSecondsLeft = 4;
  for (const Point& p : Parse(MonitorFrame({8, 21, 5}))) EXPECT_EQ(p.row, 12) << p;
}

TEST_F(IdleMonitorTest, FrameStaysInsideColumnsOneTo78) {
  IdleSecondsLeft = 30;
  struct Row {
    MonitorSweep sweep;
    size_t points;
    int firstCol;
  };
  const std::vector<Row> rows = {
      {{8, 1, 0}, 0, 0},     // the sweep has not reached the screen
      {{8, 2, 1}, 2, 1},     // one column of wave and beat
      {{8, 80, 3}, 14, 78},  // column 79 is left out
      {{8, 87, 3}, 0, 0},    // the whole trail has left
      {{0, 60, 1}, 16, 59},
  };
  for (const Row& row : rows) {
    std::vector<Point> points = Parse(MonitorFrame(row.sweep));
    EXPECT_EQ(points.size(), row.points) << int(row.sweep.column);
    if (points.empty()) continue;
    EXPECT_EQ(points[0].col, row.firstCol);
  }
  // A flat wave, and the trough at column 60 with the full amplitude.
  EXPECT_EQ(Parse(MonitorFrame({0, 61, 1}))[0].row, 12);
  EXPECT_EQ(Parse(MonitorFrame({8, 61, 1}))[0].row, 4);
  EXPECT_EQ(Parse(MonitorFrame({3, 41, 1}))[0].row, 12);
}

TEST_F(IdleMonitorTest, BeatRunsThroughItsRowsAndSlowsDown) {
  IdleSecondsLeft = 30;
  std::vector<int> rows;
  for (int step = 0; step <= 17; ++step) rows.push_back(BeatOffset(static_cast<int8_t>(step)) + 12);
  EXPECT_EQ(rows, (std::vector<int>{12, 11, 10, 9, 8, 7, 8, 9, 10, 11, 12, 13, 14, 15, 14, 13, 12, 12}));
  EXPECT_EQ(BeatOffset(-3), 0);
  IdleSecondsLeft = 4;
  EXPECT_EQ(BeatOffset(5), 0);

  // The phase comes back to 1 every 56 - seconds left frames.
  for (int16_t seconds : {30, 6}) {
    IdleSecondsLeft = seconds;
    MonitorSweep sweep;
    AdvanceSweep(sweep);
    ASSERT_EQ(sweep.phase, 1);
    int frames = 0;
    do {
      AdvanceSweep(sweep);
      ++frames;
    } while (sweep.phase != 1);
    EXPECT_EQ(frames, 56 - seconds);
  }

  // A sweep is 87 frames; each lowers the wave by one row until it is flat.
  MonitorSweep sweep;
  for (int i = 0; i < 87; ++i) AdvanceSweep(sweep);
  EXPECT_EQ(sweep.column, 1);
  EXPECT_EQ(sweep.amplitude, 7);
  sweep.amplitude = 0;
  for (int i = 0; i < 87; ++i) AdvanceSweep(sweep);
  EXPECT_EQ(sweep.amplitude, 0);
}

struct BackdropRow {
  const char* name;
  std::function<void(const TempDir&)> arrange;
  bool shown;
};

TEST_F(IdleMonitorTest, AKeyEndsTheMonitorAndBothScreensComeBack) {
  const std::string backdrop = testing_support::ReadText(SOURCE_DIR "/screens/TXT/TKEKG.ANS");
  ASSERT_FALSE(backdrop.empty());
  const std::vector<BackdropRow> rows = {
      {"backdrop", [&](const TempDir& d) { WriteText(d / "TXT/TKEKG.ANS", backdrop); }, true},
      {"missing", [](const TempDir&) {}, false},
      {"a directory", [](const TempDir& d) { std::filesystem::create_directories(d / "TXT/TKEKG.ANS"); }, false},
      {"over 64000 bytes", [](const TempDir& d) { WriteText(d / "TXT/TKEKG.ANS", std::string(64001, 'x')); }, false},
  };
  for (const BackdropRow& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    TempDir dir;
    std::filesystem::create_directories(dir / "TXT");
    row.arrange(dir);
    HomePath = plat::DosFormOfHostPath(dir.path()) + "\\";
    StartRemote();
    plat::TextAttr = 0x1E;
    plat::GotoXY(3, 4);
    plat::WriteText("the list");
    plat::GotoXY(5, 6);
    uint8_t before[plat::kScreenBytes];
    std::memcpy(before, plat::ScreenMemory, sizeof before);
    line.Drain();

    // The caller reads while the door waits, and presses a key once the counter is drawn.
    std::string seen;
    bool pressed = false;
    virtualTime.time.EverySleep([&] {
      seen += line.Drain(0);
      if (!pressed && seen.find("\x1b[22;71H\x1b[0;30;47m") != std::string::npos) {
        line.Send("x");
        pressed = true;
      }
    });
    SetIdleCountdown(31);
    SecondStamp = static_cast<uint8_t>((plat::LocalDateTime().second + 1) % 60);  // a new second
    EXPECT_FALSE(ClockTick());
    virtualTime.time.EverySleep(nullptr);
    seen += line.ReadUntil([](const std::string& s) { return s.find("the list") != std::string::npos; }, 5000);
    ASSERT_TRUE(pressed);

    EXPECT_FALSE(IdleWarningShown);
    EXPECT_EQ(IdleSecondsLeft, 300) << "the key re-armed the countdown";
    EXPECT_TRUE(FossilInputEmpty()) << "the key was read";
    EXPECT_NE(LastKeyChar, 'x') << "and not passed on";
    size_t cleared = seen.find("\x1b[2J");
    ASSERT_NE(cleared, std::string::npos);
    std::string next = seen.substr(cleared + 4);
    if (row.shown) {
      EXPECT_EQ(next.substr(0, backdrop.size()), backdrop) << "the backdrop follows the clear";
    } else {
      EXPECT_EQ(next.substr(0, 10), "\x1b[1;33;40m") << "the sweep starts on the cleared screen";
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("\x1b\\[0;30;47m([0-9]{2})")));
    EXPECT_LE(std::stoi(m[1]), 30);
    EXPECT_GE(std::stoi(m[1]), 28);
    EXPECT_EQ(std::memcmp(before, plat::ScreenMemory, 23 * 160), 0) << "the local screen is back";
    EXPECT_FALSE(RowText(24).empty()) << "with the status bar drawn afresh";
    EXPECT_EQ(plat::CursorCol(), 5);
    EXPECT_EQ(plat::CursorRow(), 6);
    EXPECT_EQ(plat::TextAttr, 0x1E);
  }
}

}  // namespace
