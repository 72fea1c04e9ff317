// The local mirror's speed: LocalWrite of a 64000-byte ANSI screen and of plain text,
// beside libvterm parsing the same bytes into its own screen.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <random>
#include <string>

#include "door/ansi_interpreter.h"
#include "door/output.h"
#include "platform/terminal/screen.h"

namespace {

constexpr size_t kScreenBytes = 64000;  // the largest file SendFile shows
constexpr int kRows = 23, kCols = 80;

// ANSI art as BBS screens have it: colour changes, placements, box-drawing runs, line ends.
std::string AnsiScreen() {
  // The fixed seed yields the same bytes on each run with the same standard library, so timings
  // stay comparable.
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string out = "\x1b[2J\x1b[H";
  while (out.size() < kScreenBytes) {
    // Cases 0 to 3 take one pick in six each; 4 and 5 both fall to default, so a third of the
    // picks are text runs.
    switch (pick(0, 5)) {
      case 0:
        out += "\x1b[" + std::to_string(pick(0, 1)) + ";" + std::to_string(pick(30, 37)) + ";" +
               std::to_string(pick(40, 47)) + "m";
        break;
      case 1:
        out += "\x1b[" + std::to_string(pick(1, kRows)) + ";" + std::to_string(pick(1, 60)) + "H";
        break;
      case 2:
        out += "\x1b[" + std::to_string(pick(1, 9)) + "C";
        break;
      case 3:
        out += "\r\n";
        break;
      default:
        for (int i = pick(4, 20); i > 0; --i)
          out += static_cast<char>(pick(0, 2) == 0 ? pick(0xB0, 0xDF) : pick('A', 'z'));
    }
  }
  // The last append can overshoot, and the cut may fall inside an escape sequence, which the next
  // pass's opening clear and home then follow.
  out.resize(kScreenBytes);
  return out;
}

std::string PlainText() {
  std::string out;
  const std::string line =
      "The quick brown fox jumps over the lazy dog, and the user list goes on and on.";
  while (out.size() < kScreenBytes) out += line + "\r\n";
  // A line is 78 characters plus CR LF, 80 bytes, so 800 lines make exactly 64000 and nothing is
  // cut. At 78 columns no line reaches the right edge.
  out.resize(kScreenBytes);
  return out;
}

void RunLocalWrite(benchmark::State& state, const std::string& bytes) {
  // Set up once, outside the timed loop: each later pass starts from the screen and interpreter
  // state the one before left.
  plat::ResetScreen();
  plat::Window(1, 1, kCols, kRows);
  ResetAnsiInterpreter();
  for (auto _ : state) {
    // The length is passed as 16 bits, so kScreenBytes must stay at or below 65535; 70000 would
    // wrap to 4464.
    LocalWrite(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
    benchmark::DoNotOptimize(plat::ScreenMemory[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// libvterm with its screen layer, 8-bit input (the box-drawing bytes print as Latin-1).
void RunVterm(benchmark::State& state, const std::string& bytes) {
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    vterm_input_write(vt, bytes.data(), bytes.size());
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // Frees the screen layer too, which belongs to vt.
  vterm_free(vt);
}

const std::string& Ansi() {
  // Built on the first call and then shared, so both parsers get identical bytes and generation
  // stays outside the timed loops.
  static const std::string s = AnsiScreen();
  return s;
}
const std::string& Plain() {
  static const std::string s = PlainText();
  return s;
}

void BM_LocalWriteAnsi(benchmark::State& state) { RunLocalWrite(state, Ansi()); }
void BM_VtermAnsi(benchmark::State& state) { RunVterm(state, Ansi()); }
void BM_LocalWritePlain(benchmark::State& state) { RunLocalWrite(state, Plain()); }
void BM_VtermPlain(benchmark::State& state) { RunVterm(state, Plain()); }

BENCHMARK(BM_LocalWriteAnsi);
BENCHMARK(BM_VtermAnsi);
BENCHMARK(BM_LocalWritePlain);
BENCHMARK(BM_VtermPlain);

}  // namespace
