// The caller's byte stream of a scripted list session, plain and over telnet, compared
// byte for byte with a recording (tests/fixtures/). The driver may batch the door's
// blocks however it likes; the bytes and their order on the line never change.
//
// To record again (after a deliberate change of what the caller sees):
//   LINE_STREAM_RECORD=1 build/tests/line_stream_test
// LINE_STREAM_BINARY=<path> runs another build of the door (for recording with it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door_process.h"
#include "sample_system.h"

using namespace testing_support;

namespace {

constexpr int kWaitMs = 15000;
constexpr char kCounterAt[] = "\x1b[16;67H";

// Keys that end with a counter redraw; typed one step at a time, each after the door has
// answered the last, so nothing depends on timing (no type-ahead cuts an effect short).
const std::vector<std::string> kSteps = {
    "2", "2", "\x1b[B", "8", "\x1b[A", "6", "6", "4", "\x1b[K", "\x1b[D", "\x1b[C", "\x1b[H",
    "g42\r", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2",
    "se\r", "\x12" "2",
};

std::string FixturePath(bool telnet) {
  return std::string(SOURCE_DIR) + "/tests/fixtures/" + (telnet ? "line_stream_telnet.bin" : "line_stream.bin");
}

bool CounterAfter(const std::string& s, size_t mark) { return s.find(kCounterAt, mark) != std::string::npos; }

// The whole session: start, the steps, Escape; everything the caller received.
std::string RunScript(bool telnet) {
  TempDir dir;
  EXPECT_TRUE(MakeSample(dir.path(), "--users 100 --exitinfo 1 --baud 38400 --comport 1 --security 100 "
                                     "--screens " SOURCE_DIR "/screens"));
  DoorOptions o;
  o.cwd = dir.path();
  o.env = {{"EZY", dir.path()}};
  o.caller = CallerLine::Socket;
  o.telnet = telnet;
  if (const char* other = std::getenv("LINE_STREAM_BINARY")) o.binary = other;
  DoorProcess door;
  EXPECT_TRUE(door.Start(o));
  EXPECT_TRUE(door.WaitCaller([](const std::string& s) { return CounterAfter(s, 0); }, kWaitMs));
  for (const std::string& keys : kSteps) {
    const size_t mark = door.CallerBytes().size();
    door.SendCaller(keys);
    EXPECT_TRUE(door.WaitCaller([mark](const std::string& s) { return CounterAfter(s, mark); }, kWaitMs))
        << "no answer to step " << keys;
  }
  door.SendCaller("\x1b");
  EXPECT_EQ(door.Wait(kWaitMs), 0);
  door.WaitCaller([](const std::string&) { return false; }, 200);  // the rest, up to the close
  return door.CallerBytes();
}

// The first offset where a and b differ, with a little context.
std::string FirstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  auto around = [at](const std::string& s) {
    const size_t from = at > 16 ? at - 16 : 0;
    std::string out;
    for (size_t i = from; i < s.size() && i < at + 16; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      out += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    }
    return out;
  };
  return "sizes " + std::to_string(got.size()) + " / " + std::to_string(want.size()) + ", first difference at " +
         std::to_string(at) + ": got [" + around(got) + "] want [" + around(want) + "]";
}

class LineStream : public ::testing::TestWithParam<bool> {};

TEST_P(LineStream, CallerReceivesExactlyTheRecordedBytes) {
  const bool telnet = GetParam();
  const std::string got = RunScript(telnet);
  ASSERT_GT(got.size(), 10000u);  // the frame, pages, prompts and the banner came
  if (std::getenv("LINE_STREAM_RECORD")) {
    std::ofstream(FixturePath(telnet), std::ios::binary) << got;
    GTEST_SKIP() << "recorded " << FixturePath(telnet);
  }
  std::ifstream in(FixturePath(telnet), std::ios::binary);
  ASSERT_TRUE(in) << "no recording at " << FixturePath(telnet);
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineStream, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "telnet" : "plain"); });

}  // namespace
