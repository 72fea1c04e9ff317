// Cost of drawing the sysop's screen: a whole 80 x 25 change, a full redraw from an unknown
// terminal, and a one-cell change. "bytes" is what one drawing writes to the terminal.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/terminal/render.h"

namespace {

plat::Frame Filled(uint8_t ch, uint8_t attrSeed) {
  plat::Frame f;
  for (size_t i = 0; i < plat::kScreenBytes; i += 2) {
    f.cells[i] = static_cast<uint8_t>(ch + (i / 2) % 64);
    f.cells[i + 1] = static_cast<uint8_t>(attrSeed + (i / 2) / 16);  // runs of 16 cells
  }
  return f;
}

// Every cell differs between the two frames, drawn alternately.
void BM_FullScreenChange(benchmark::State& state) {
  plat::Frame frames[2] = {Filled(0x41, 0x07), Filled(0xB0, 0x1E)};
  plat::RenderState rs;
  std::string out;
  plat::RenderFrame(rs, frames[0], out);
  size_t bytes = 0, n = 0;
  for (auto _ : state) {
    out.clear();
    plat::RenderFrame(rs, frames[++n & 1], out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(n);
}
BENCHMARK(BM_FullScreenChange);

void BM_RedrawFromUnknown(benchmark::State& state) {
  plat::Frame f = Filled(0xB0, 0x1E);
  std::string out;
  size_t bytes = 0, n = 0;
  for (auto _ : state) {
    plat::RenderState rs;
    out.clear();
    plat::RenderFrame(rs, f, out);
    bytes += out.size();
    ++n;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(n);
}
BENCHMARK(BM_RedrawFromUnknown);

// One cell changes (a typed character), the cursor moves on past it.
void BM_OneCellChange(benchmark::State& state) {
  plat::Frame f = Filled(0x41, 0x07);
  plat::RenderState rs;
  std::string out;
  plat::RenderFrame(rs, f, out);
  size_t bytes = 0, n = 0;
  for (auto _ : state) {
    int col = static_cast<int>(n % 79) + 1;
    f.cells[(12 - 1) * 160 + (col - 1) * 2] ^= 1;
    f.cursorCol = col + 1;
    f.cursorRow = 12;
    out.clear();
    plat::RenderFrame(rs, f, out);
    bytes += out.size();
    ++n;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(n);
}
BENCHMARK(BM_OneCellChange);

// One cell away from the cursor changes (a clock on the status bar): move there and back.
void BM_OneCellAwayFromCursor(benchmark::State& state) {
  plat::Frame f = Filled(0x41, 0x07);
  f.cursorCol = 10;
  f.cursorRow = 5;
  plat::RenderState rs;
  std::string out;
  plat::RenderFrame(rs, f, out);
  size_t bytes = 0, n = 0;
  for (auto _ : state) {
    f.cells[(24 - 1) * 160 + (70 - 1) * 2] = static_cast<uint8_t>('0' + n % 10);
    out.clear();
    plat::RenderFrame(rs, f, out);
    bytes += out.size();
    ++n;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(n);
}
BENCHMARK(BM_OneCellAwayFromCursor);

// Nothing changed: what every refresh before a wait costs.
void BM_NoChange(benchmark::State& state) {
  plat::Frame f = Filled(0x41, 0x07);
  plat::RenderState rs;
  std::string out;
  plat::RenderFrame(rs, f, out);
  for (auto _ : state) {
    out.clear();
    plat::RenderFrame(rs, f, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_NoChange);

}  // namespace
