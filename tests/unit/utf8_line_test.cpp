// The ",utf8" line option: CP437 glyphs out, the caller's UTF-8 in, on its own and over
// telnet, through the FOSSIL driver as the door uses it.
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fossil_line_fixture.h"
#include "platform/line/line_backend.h"
#include "platform/line/utf8_line.h"
#include "platform/wait.h"
#include "test_time.h"

namespace {

using namespace std::string_literals;
using fossil_test::DriverTest;
using fossil_test::Line;
using fossil_test::LineKind;
using fossil_test::NarrowLine;
using fossil_test::StatusUntil;

// glibc's IBM437 codec, independent of the door's table, for 80h-FFh.
std::string IconvCp437(uint8_t byte) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  char in = static_cast<char>(byte);
  char out[8];
  char* ip = &in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return r == static_cast<size_t>(-1) ? "" : std::string(out, op);
}

std::string Decode(const std::vector<std::string>& feeds) {
  plat::Utf8ToCp437 decoder;
  std::string got;
  for (const std::string& f : feeds) {
    std::vector<uint8_t> out(f.size() + 1);
    const size_t n = decoder.Feed(reinterpret_cast<const uint8_t*>(f.data()), f.size(), out.data());
    got.append(out.begin(), out.begin() + static_cast<long>(n));
  }
  return got;
}

struct InputRow {
  const char* name;
  std::string utf8;
  std::string cp437;
};

const std::vector<InputRow> kInputRows = {
    {"ASCII and controls as they are", "aZ~\r\x1b[A\x08"s + '\0', "aZ~\r\x1b[A\x08"s + '\0'},
    {"Latin letters", "\xC3\xA9\xC3\xBC\xC3\x87", "\x82\x81\x80"},
    {"box drawing and blocks", "\xE2\x95\x94\xE2\x95\x90\xE2\x96\x88", "\xC9\xCD\xDB"},
    {"Greek beta as the sharp s byte", "\xCE\xB2", "\xE1"},
    {"no CP437 form", "\xE2\x82\xAC" "x", "?x"},
    {"a 4-byte character", "\xF0\x9F\x98\x80" "x", "?x"},
    {"a glyph of a control byte is no control", "\xE2\x98\xBA\xE2\x8C\x82\xE2\x99\xAA", "???"},
    {"C1 controls", "\xC2\x85\xC2\x9B", "??"},
    {"lone continuation bytes", "\x80\xBF" "a", "??a"},
    {"overlong NUL and slash", "\xC0\x80\xC1\xAF\xE0\x80\xAF", "???????"},
    {"surrogate", "\xED\xA0\x80", "???"},
    {"above U+10FFFF and invalid leads", "\xF4\x90\x80\x80\xF5\xFF", "??????"},
    {"a sequence broken off by ASCII", "\xE2\x95" "A" "\xC3" "\r", "?A?\r"},
};

TEST(Utf8ToCp437, TypedCharactersAndMalformedInput) {
  for (const InputRow& row : kInputRows) {
    EXPECT_EQ(Decode({row.utf8}), row.cp437) << row.name;
    // The same when the line delivers one byte at a time.
    std::vector<std::string> bytes;
    for (char c : row.utf8) bytes.emplace_back(1, c);
    EXPECT_EQ(Decode(bytes), row.cp437) << row.name << ", byte by byte";
  }
}

TEST(Utf8ToCp437, NeverAControlUnlessOneWasSent) {
  // Every two-byte combination after a lead: whatever comes out is a control only where
  // the input held that same ASCII control.
  for (int lead = 0x80; lead < 0x100; ++lead) {
    for (int next = 0; next < 0x100; ++next) {
      const std::string in{static_cast<char>(lead), static_cast<char>(next), '\x80'};
      const std::string out = Decode({in});
      for (char c : out) {
        auto u = static_cast<uint8_t>(c);
        if (u < 0x20 || u == 0x7F) {
          EXPECT_EQ(u, next) << std::hex << lead << " " << next;
        }
      }
    }
  }
}

TEST(Cp437ToUtf8, EveryByteAsItsGlyph) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    uint8_t out[4];
    size_t consumed = 0;
    const size_t n = plat::Cp437ToUtf8(&byte, 1, out, sizeof out, consumed);
    const std::string got(reinterpret_cast<char*>(out), n);
    EXPECT_EQ(consumed, 1u);
    if (b < 0x7F) {
      EXPECT_EQ(got, std::string(1, static_cast<char>(b))) << b;
    } else if (b == 0x7F) {
      EXPECT_EQ(got, "\xE2\x8C\x82") << "the house glyph";
    } else {
      EXPECT_EQ(got, IconvCp437(byte)) << std::hex << b;
    }
  }
  // Whole glyphs only: "╔" needs three bytes.
  const uint8_t frame[] = {'a', 0xC9};
  uint8_t out[3];
  size_t consumed = 0;
  EXPECT_EQ(plat::Cp437ToUtf8(frame, 2, out, 3, consumed), 1u);
  EXPECT_EQ(consumed, 1u);
}

TEST(Utf8Line, AGlyphCutByAFullLineIsHeldAndCountedTaken) {
  const std::string data = "a\xC9\xCD" "b\x7F";
  const std::string utf8 = "a\xE2\x95\x94\xE2\x95\x90" "b\xE2\x8C\x82";
  for (size_t budget = 1; budget <= 12; ++budget) {
    std::string wire;
    auto line = plat::OpenUtf8Line(std::make_unique<NarrowLine>(&wire, budget));
    size_t taken = 0;
    for (int call = 0; call < 100 && taken < data.size(); ++call) {
      const long r = line->Write(reinterpret_cast<const uint8_t*>(data.data()) + taken, data.size() - taken);
      ASSERT_GE(r, 0);
      taken += static_cast<size_t>(r);
      EXPECT_EQ(wire, utf8.substr(0, wire.size())) << "budget " << budget;
      if (!line->OutputDrained()) {
        EXPECT_LT(wire.size(), utf8.size()) << "budget " << budget;
      }
    }
    EXPECT_EQ(taken, data.size()) << "budget " << budget;
    while (!line->FlushHeld()) {
    }
    EXPECT_EQ(wire, utf8) << "budget " << budget;
    EXPECT_TRUE(line->OutputDrained()) << "budget " << budget;
  }
}

// A line whose input is a script: each read takes what the door asks for of what is left.
class ScriptedLine final : public fossil_test::QuietLine {
 public:
  explicit ScriptedLine(std::string input) : input_(std::move(input)) {}
  long Read(uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, input_.size() - at_);
    std::copy_n(input_.begin() + static_cast<long>(at_), k, buf);
    at_ += k;
    return static_cast<long>(k);
  }

 private:
  std::string input_;
  size_t at_ = 0;
};

// The line read as the driver reads it, with buffers as small as one byte: a character cut
// between reads is finished by the next, and a broken sequence's "?" comes before the byte
// that broke it, which is kept for the next read rather than lost.
TEST(Utf8Line, ReadWithSmallBuffersGivesWhatTheDecoderGives) {
  for (const InputRow& row : kInputRows) {
    for (size_t size : {1, 2, 3, 4096}) {
      auto line = plat::OpenUtf8Line(std::make_unique<ScriptedLine>(row.utf8));
      std::string got;
      std::vector<uint8_t> buf(size);
      for (int call = 0; call < 1000; ++call) {
        const long r = line->Read(buf.data(), size);
        ASSERT_GE(r, 0) << row.name;
        ASSERT_LE(static_cast<size_t>(r), size) << row.name;
        if (r == 0) break;
        got.append(buf.begin(), buf.begin() + r);
      }
      EXPECT_EQ(got, row.cp437) << row.name << ", a buffer of " << size;
    }
  }
}

// A line whose kernel takes as many bytes as the test allows.
class MeteredLine final : public fossil_test::QuietLine {
 public:
  MeteredLine(std::string* wire, size_t* room) : wire_(wire), room_(room) {}
  long Write(const uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, *room_);
    wire_->append(reinterpret_cast<const char*>(buf), k);
    *room_ -= k;
    return static_cast<long>(k);
  }

 private:
  std::string* wire_;
  size_t* room_;
};

// What a filter holds after a short write (the rest of a glyph, the second half of a
// doubled 255) goes to the line at the next wait's flush, with no status call between, also
// once the driver no longer looks at the line's queue every few milliseconds (a quarter of
// a second after the line last took bytes: the test lets that much time pass).
TEST_F(DriverTest, HeldBytesLeaveAtAWaitsFlush) {
  struct Row {
    const char* name;
    bool utf8;  // else telnet
    std::string door, wire;
  };
  const std::vector<Row> rows = {
      {"the rest of a glyph", true, "\xC9", "\xE2\x95\x94"},
      {"the second half of a doubled 255", false, "\xFF", "\xFF\xFF"},
  };
  testing_support::OnVirtualTime time;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string wire;
    size_t room = 1000;
    auto meter = std::make_unique<MeteredLine>(&wire, &room);
    auto line = row.utf8 ? plat::OpenUtf8Line(std::move(meter)) : plat::OpenTelnetLine(std::move(meter));
    ASSERT_EQ(plat::FossilInitLine(0, std::move(line)).ax, plat::kFossilSignature);
    wire.clear();  // a telnet line's offer
    room = 1;
    ASSERT_EQ(plat::Fossil19WriteBlock(0, reinterpret_cast<const uint8_t*>(row.door.data()), 1), 1);
    plat::FossilTransmitNow(0);
    ASSERT_EQ(wire, row.wire.substr(0, 1)) << "the line took one byte";
    room = 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    plat::WaitForInput(0);
    EXPECT_EQ(wire, row.wire) << "the held bytes are still held";
    plat::Fossil05Deinit(0);
  }
}

TEST(LineSetting, OptionsInAnyOrder) {
  EXPECT_EQ(plat::DescriptorFromSetting("fd:3,utf8"), 3);
  EXPECT_EQ(plat::DescriptorFromSetting("fd:3,utf8,telnet"), 3);
  EXPECT_EQ(plat::DescriptorFromSetting("fd:3,telnet,utf8"), 3);
  EXPECT_EQ(plat::DescriptorFromSetting("fd:3,utf9"), -1) << "an unknown option names no line";
  EXPECT_EQ(plat::OpenLineFromSetting("fd:0,latin1"), nullptr);
}

// Through the driver, as the door sends and receives.
class Utf8DriverTest : public DriverTest {
 protected:
  void Open(const std::string& options) {
    ASSERT_TRUE(line_.Open(LineKind::SocketPair));
    ASSERT_EQ(Attach(0, "fd:" + std::to_string(line_.door) + options).ax, plat::kFossilSignature);
  }
  std::string Send(const std::string& door) {
    EXPECT_EQ(plat::Fossil19WriteBlock(0, reinterpret_cast<const uint8_t*>(door.data()),
                                       static_cast<uint16_t>(door.size())),
              door.size());
    return line_.ReadUntil([](const std::string& s) { return !s.empty() && s.back() == '.'; });
  }
  std::string ReceiveAll() {
    std::string got;
    while (StatusUntil(0, plat::kStatusDataReady, plat::kStatusDataReady, 300) & plat::kStatusDataReady)
      got += static_cast<char>(plat::Fossil02Receive(0));
    return got;
  }
  Line line_;
};

TEST_F(Utf8DriverTest, OffByDefault) {
  Open("");
  EXPECT_EQ(Send("\x1b[1;37m\xC9\xCD\xBB\r\n."), "\x1b[1;37m\xC9\xCD\xBB\r\n.");
  line_.Send("\xC3\xA9");
  EXPECT_EQ(ReceiveAll(), "\xC3\xA9");
}

TEST_F(Utf8DriverTest, GlyphsOutTypedTextInAndACutCharacterKept) {
  Open(",utf8");
  EXPECT_EQ(Send("\x1b[1;37m\xC9\xCD\xBB\r\n\x07."), "\x1b[1;37m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n\x07.");
  line_.Send("x\xE2\x95");
  EXPECT_EQ(ReceiveAll(), "x") << "half a character is no data yet";
  line_.Send("\x94" "\xF0\x9F");
  EXPECT_EQ(ReceiveAll(), "\xC9");
  line_.Send("\x98\x80");
  EXPECT_EQ(ReceiveAll(), "?") << "a 4-byte character cut in two reads";
}

TEST_F(Utf8DriverTest, OverTelnetTheCommandsComeOutFirst) {
  Open(",utf8,telnet");
  // The character-mode offer, then NBSP for FFh: no 255 reaches the wire to be doubled.
  const std::string sent = Send("\xFF\xB0.");
  EXPECT_TRUE(sent.ends_with("\xC2\xA0\xE2\x96\x91.")) << sent;
  line_.Send("\xE2\xFF\xF1\x95\x94\r\0"s);  // IAC NOP inside a character, CR NUL
  EXPECT_EQ(ReceiveAll(), "\xC9\r");
}

}  // namespace
