// What the ",utf8" line option costs on the door's output.
//
//   Output64000Fossil/0  64000 bytes of the list's screen (ANSI and CP437 art) to a reader
//                        thread through Fossil19WriteBlock on a socketpair, as "fd:N".
//   Output64000Fossil/1  the same as "fd:N,utf8": every byte from 7Fh up becomes its glyph.
//   Output64000Raw/0     the floor: the same bytes through blocking write() calls.
//   Output64000Raw/1     the floor with UTF-8: glibc's iconv turns the bytes into UTF-8,
//                        then blocking write() calls.
// Bytes per second count the door's bytes; wire_bytes is what the caller receives. The
// door's figures include its 3 ms time slices while the line drains: the CPU column is
// what the conversion costs the writer.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/fossil.h"
#include "platform/wait.h"

namespace {

constexpr size_t kTransfer = 64000;

// The list's screen repeated to kTransfer bytes.
std::vector<uint8_t> ScreenBytes() {
  std::ifstream in(std::string(SOURCE_DIR) + "/screens/TKUL.ANS", std::ios::binary);
  std::vector<uint8_t> art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (art.empty()) art.assign(80, 0xCD);
  std::vector<uint8_t> out;
  while (out.size() < kTransfer) out.insert(out.end(), art.begin(), art.end());
  out.resize(kTransfer);
  return out;
}

// Reads until the door's side goes quiet after want bytes; returns the count.
std::thread Reader(int fd, size_t want, size_t& got) {
  got = 0;
  return std::thread([fd, want, &got] {
    std::vector<char> buf(65536);
    while (got < want) {
      const ssize_t n = read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
}

size_t Utf8Size(const std::vector<uint8_t>& data);

void Output64000Fossil(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  const bool utf8 = state.range(0) != 0;
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0]) + (utf8 ? ",utf8" : "")).c_str(), 1);
  plat::Fossil04Init(0);
  const std::vector<uint8_t> data = ScreenBytes();
  const size_t wire = utf8 ? Utf8Size(data) : data.size();
  size_t got = 0;
  for (auto _ : state) {
    std::thread reader = Reader(fds[1], wire, got);
    size_t sent = 0;
    while (sent < kTransfer) {
      sent += plat::Fossil19WriteBlock(0, data.data() + sent, static_cast<uint16_t>(kTransfer - sent));
      if (sent < kTransfer) plat::WaitForInput(3);  // the door's time slice
    }
    while (!(plat::Fossil03Status(0) & plat::kStatusTransmitEmpty)) plat::WaitForInput(3);
    reader.join();
  }
  state.counters["wire_bytes"] = static_cast<double>(got);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
  plat::Fossil05Deinit(0);
  close(fds[0]);
  close(fds[1]);
}

std::vector<uint8_t> IconvUtf8(const std::vector<uint8_t>& data) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  std::vector<uint8_t> out(data.size() * 3);
  char* ip = reinterpret_cast<char*>(const_cast<uint8_t*>(data.data()));
  char* op = reinterpret_cast<char*>(out.data());
  size_t il = data.size(), ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

size_t Utf8Size(const std::vector<uint8_t>& data) { return IconvUtf8(data).size(); }

void Output64000Raw(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  const bool utf8 = state.range(0) != 0;
  const std::vector<uint8_t> data = ScreenBytes();
  size_t got = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> wire = utf8 ? IconvUtf8(data) : data;
    std::thread reader = Reader(fds[1], wire.size(), got);
    size_t sent = 0;
    while (sent < wire.size()) {
      const ssize_t n = write(fds[0], wire.data() + sent, wire.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    reader.join();
  }
  state.counters["wire_bytes"] = static_cast<double>(got);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

BENCHMARK(Output64000Fossil)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Output64000Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
