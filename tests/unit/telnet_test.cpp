// Telnet: the decoder and encoder alone, the held tail of a split IAC IAC, and the driver
// speaking telnet to a client over loopback TCP.
#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

#include "fossil_line_fixture.h"
#include "platform/line/line_backend.h"
#include "platform/line/telnet_codec.h"

using namespace fossil_test;
using namespace std::string_literals;

namespace {

// Checks telnet translation in layers, from the codec up to the driver's port calls. A table of
// wire input with its expected data and replies runs through the decoder whole, cut in two and
// byte by byte, so decoder state must survive between calls. The encoder and the line wrapper are
// then checked against small output limits, where a doubled 255 may be cut in half. The driver
// tests attach port 0 to a real socket and must first read the opening offer off the client's
// side, or it would mix with the bytes they compare.
constexpr char IAC = '\xFF', DONT = '\xFE', DO = '\xFD', WONT = '\xFC', WILL = '\xFB', SB = '\xFA', SE = '\xF0';
constexpr char NOP = '\xF1', GA = '\xF9', AYT = '\xF6';
constexpr char BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// Fifteen bytes, five commands of three. Tests compare it byte for byte, so the order counts as
// well as the content.
const std::string kOffer = {IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA};

struct Decoded {
  std::string data, replies;
};

// Feeds one piece of wire to a decoder the caller owns, so a command begun in one call can end in
// the next. The replies start empty on each call and hold just this piece's answers. The spare
// byte in the buffer keeps its pointer valid when the wire is empty, as it is for a cut at either
// end.
Decoded Decode(plat::TelnetDecoder& d, const std::string& wire) {
  std::vector<uint8_t> out(wire.size() + 1);
  plat::TelnetReplies r;
  size_t n = d.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), out.data(), r);
  return {std::string(out.begin(), out.begin() + static_cast<long>(n)),
          std::string(r.bytes.begin(), r.bytes.begin() + static_cast<long>(r.size))};
}

struct Row {
  const char* name;
  bool offered;  // the decoder sent the opening offer first
  std::string wire, data, replies;
};

// Strings holding a NUL need the s suffix, since a plain literal would end at the NUL. "\xFF" "b"
// is written in two parts because b would otherwise be read as another hex digit. The limit rows
// fix where counting starts: the option byte is not counted, so with limit + 3 x's after TTYPE the
// first limit are swallowed and the last three come out as data. Direction matters too: DO ECHO_
// is agreed to with WILL, while WILL ECHO_ is refused with DONT.
const Row kRows[] = {
    {"plain", false, "abc", "abc", ""},
    {"IAC IAC is 255", false, "a"s + IAC + IAC + "b", "a\xFF" "b", ""},
    {"CR NUL", false, "x\r\0y"s, "x\ry", ""},
    {"CR LF", false, "x\r\ny", "x\ry", ""},
    {"bare CR", false, "x\ry", "x\ry", ""},
    {"two Enters", false, "\r\n\r\0"s, "\r\r", ""},
    {"CR CR LF", false, "\r\r\n", "\r\r", ""},
    {"LF and NUL alone", false, "\n\0\n"s, "\n\0\n"s, ""},
    {"CR then a data 255", false, "\r"s + IAC + IAC, "\r\xFF", ""},
    {"commands", false, "a"s + IAC + NOP + "b" + IAC + GA + "c" + IAC + AYT, "abc", ""},
    {"subnegotiation", false, "a"s + IAC + SB + NAWS + '\0' + 'P' + '\0' + '\x18' + IAC + SE + "b", "ab", ""},
    {"subnegotiation holding IAC IAC and SE",
     false, "q"s + IAC + SB + TTYPE + '\0' + 'x' + IAC + IAC + SE + 'y' + IAC + SE + "z", "qz", ""},
    {"longest subnegotiation", false,
     "a"s + IAC + SB + TTYPE + std::string(plat::kTelnetSubnegotiationLimit, 'x') + IAC + SE + "b", "ab", ""},
    {"subnegotiation without its end is dropped at the limit", false,
     "a"s + IAC + SB + TTYPE + std::string(plat::kTelnetSubnegotiationLimit + 3, 'x') + "b" + IAC + IAC, "axxxb\xFF",
     ""},
    {"malformed subnegotiation ends at the next command", false,
     "a"s + IAC + SB + TTYPE + 'x' + IAC + NOP + "b", "ab", ""},
    {"unsupported options refused", false,
     "a"s + IAC + DO + NAWS + IAC + WILL + TTYPE + "b", "ab", {IAC, WONT, NAWS, IAC, DONT, TTYPE}},
    {"supported options agreed", false, "a"s + IAC + DO + ECHO_ + IAC + WILL + BINARY + IAC + WILL + ECHO_,
     "a", {IAC, WILL, ECHO_, IAC, DO, BINARY, IAC, DONT, ECHO_}},
    {"answers to our offer need no answer", true,
     "k"s + IAC + DO + ECHO_ + IAC + DO + SGA + IAC + DO + BINARY + IAC + WILL + BINARY + IAC + WILL + SGA, "k", ""},
    {"no loop: enabled twice, disabled twice", true,
     ""s + IAC + DO + ECHO_ + IAC + DO + ECHO_ + IAC + DONT + ECHO_ + IAC + DONT + ECHO_ + IAC + WONT + NAWS,
     "", {IAC, WONT, ECHO_}},
    {"refused offer", true, ""s + IAC + DONT + ECHO_ + IAC + WONT + BINARY, "", ""},
};

TEST(TelnetDecoder, RemovesCommandsAndAnswersNegotiation) {
  for (const Row& row : kRows) {
    plat::TelnetDecoder d;
    plat::TelnetReplies offer;
    if (row.offered) d.Offer(offer);
    const Decoded got = Decode(d, row.wire);
    EXPECT_EQ(got.data, row.data) << row.name;
    EXPECT_EQ(got.replies, row.replies) << row.name;
  }
}

TEST(TelnetDecoder, SameResultWhenSplitAtEveryByte) {
  for (const Row& row : kRows) {
    // The cut runs from 0 to the full size, so each half is also tried empty. A cut between IAC
    // and its command, or between CR and LF, must leave the same joined data and replies.
    for (size_t cut = 0; cut <= row.wire.size(); ++cut) {
      plat::TelnetDecoder d;
      plat::TelnetReplies offer;
      if (row.offered) d.Offer(offer);
      Decoded a = Decode(d, row.wire.substr(0, cut));
      Decoded b = Decode(d, row.wire.substr(cut));
      EXPECT_EQ(a.data + b.data, row.data) << row.name << ", cut at " << cut;
      EXPECT_EQ(a.replies + b.replies, row.replies) << row.name << ", cut at " << cut;
    }
    // A fresh decoder takes one byte per call, which also interrupts sequences at several places
    // at once, something a single cut cannot do.
    plat::TelnetDecoder d;
    plat::TelnetReplies offer;
    if (row.offered) d.Offer(offer);
    Decoded all;
    for (char c : row.wire) {
      Decoded one = Decode(d, std::string(1, c));
      all.data += one.data;
      all.replies += one.replies;
    }
    EXPECT_EQ(all.data, row.data) << row.name << ", byte by byte";
    EXPECT_EQ(all.replies, row.replies) << row.name << ", byte by byte";
  }
}

TEST(TelnetDecoder, OfferIsTheCharacterModeOpening) {
  plat::TelnetDecoder d;
  plat::TelnetReplies r;
  d.Offer(r);
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + static_cast<long>(r.size)), kOffer);
  plat::TelnetReplies again;
  // The decoder remembers what it has offered, so a second call adds no bytes.
  d.Offer(again);
  EXPECT_EQ(again.size, 0u) << "nothing is asked twice";
}

TEST(TelnetDecoder, AFloodOfRequestsNeverGrowsTheAnswers) {
  plat::TelnetDecoder d;
  std::string flood;
  // Each round switches the option on and off again, so no request merely repeats the state before
  // it. A thousand rounds answered in full would take 6000 bytes, all in a single Feed call.
  for (int i = 0; i < 1000; ++i) flood += {IAC, WILL, BINARY, IAC, WONT, BINARY};
  const Decoded got = Decode(d, flood);
  EXPECT_TRUE(got.data.empty());
  EXPECT_LE(got.replies.size(), plat::TelnetReplies{}.bytes.size());
  // Each answer is three bytes, so a remainder would mean one was cut short and the client would
  // read the next byte as part of it.
  EXPECT_EQ(got.replies.size() % 3, 0u) << "answers are dropped whole";
}

// The return value counts wire bytes, while consumed counts the caller's bytes. With room for 2,
// "a", 255, "b" gives one wire byte and consumed 1; with room for 3 the pair fits, giving three
// wire bytes and consumed 2.
TEST(TelnetEncoder, DoublesIacAndStopsBeforeWhatDoesNotFit) {
  const struct {
    std::string data;
    size_t cap;
    std::string wire;
    size_t consumed;
  } rows[] = {
      {"abc", 10, "abc", 3},
      {"a\xFF" "b", 10, "a\xFF\xFF" "b", 3},
      {"a\xFF" "b", 2, "a", 1},  // the pair does not fit: neither half goes
      {"a\xFF" "b", 3, "a\xFF\xFF", 2},
      {"\xFF\xFF", 4, "\xFF\xFF\xFF\xFF", 2},
      {"", 4, "", 0},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> out(row.cap);
    // 99 matches no expected count, so an encoder that leaves consumed unset fails, even on the
    // empty row.
    size_t consumed = 99;
    const size_t w = plat::TelnetEncode(reinterpret_cast<const uint8_t*>(row.data.data()), row.data.size(),
                                        out.data(), out.size(), consumed);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(w)), row.wire) << row.data << "/" << row.cap;
    EXPECT_EQ(consumed, row.consumed) << row.data << "/" << row.cap;
  }
}

// Write reports door bytes, not wire bytes, so a caller can resume at data + taken without knowing
// about the doubling. The 5 door bytes here become 8 on the wire after the offer.
TEST(TelnetLine, CountsTheDoorsBytesAndHoldsTheSecondHalfOfASplitPair) {
  const std::string data = "a\xFF\xFF" "b\xFF";
  const std::string doubled = "a\xFF\xFF\xFF\xFF" "b\xFF\xFF";
  for (size_t budget = 1; budget <= 9; ++budget) {
    std::string wire;
    auto line = plat::OpenTelnetLine(std::make_unique<NarrowLine>(&wire, budget));
    size_t taken = 0;
    bool sawHeldTail = false;
    // The cap on calls ends the loop if the line stops taking bytes; the check on taken then fails
    // instead of the test hanging.
    for (int call = 0; call < 100 && taken < data.size(); ++call) {
      const long r = line->Write(reinterpret_cast<const uint8_t*>(data.data()) + taken, data.size() - taken);
      ASSERT_GE(r, 0);
      taken += static_cast<size_t>(r);
      // Taken bytes are on the wire, but for a held second half of a pair.
      const size_t onWire = wire.size() >= kOffer.size() ? wire.size() - kOffer.size() : 0;
      // Works out how many wire bytes the taken bytes need. After "a" and one 255 that is 3; if
      // the wire holds 2, the second 255 is being held.
      size_t wireOfTaken = 0;
      for (size_t i = 0; i < taken; ++i) wireOfTaken += data[i] == '\xFF' ? 2 : 1;
      if (onWire + 1 == wireOfTaken) {
        sawHeldTail = true;
        EXPECT_FALSE(line->OutputDrained()) << "budget " << budget << ": the held half counts as not sent";
      } else {
        EXPECT_EQ(onWire, wireOfTaken) << "budget " << budget;
      }
    }
    EXPECT_EQ(taken, data.size()) << "budget " << budget;
    // The data ends in 255, so its second half may still be held with no later Write to carry it
    // out. The full wire can be compared only after this flush.
    line->FlushHeld();
    EXPECT_EQ(wire, kOffer + doubled) << "budget " << budget;
    EXPECT_TRUE(line->OutputDrained()) << "budget " << budget;
    if (budget == 2) {
      EXPECT_TRUE(sawHeldTail) << "budget 2 splits the first pair";
    }
  }
}

class TelnetDriverTest : public DriverTest {
 protected:
  // Reads the offer away so that later reads begin with the test's own output. A failed assertion
  // here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(line_.Open(LineKind::Tcp));
    ASSERT_EQ(Attach(0, Setting(line_.door, true)).ax, plat::kFossilSignature);
    ASSERT_EQ(line_.ReadBytes(kOffer.size()), kOffer);
  }
  // Collects bytes until a status wait ends without data ready, so unwanted extra bytes show up in
  // the result too.
  std::string ReceiveAll() {
    std::string got;
    while (StatusUntil(0, plat::kStatusDataReady, plat::kStatusDataReady, 500) & plat::kStatusDataReady)
      got += char(plat::Fossil02Receive(0));
    return got;
  }
  Line line_;
};

TEST_F(TelnetDriverTest, DeliversOnlyTheCallersData) {
  line_.Send("hi"s + IAC + NOP + "\r\0"s + IAC + SB + NAWS + '\0' + 'P' + '\0' + '\x18' + IAC + SE + "x\r\n" +
             IAC + IAC + "!");
  EXPECT_EQ(ReceiveAll(), "hi\rx\r\xFF!");
}

TEST_F(TelnetDriverTest, CommandsAloneAreNoDataWaiting) {
  // The commands add up to 2 + 2 + 8 = 12 bytes, the count awaited below.
  line_.Send(""s + IAC + NOP + IAC + GA + IAC + SB + TTYPE + '\0' + 'V' + 'T' + IAC + SE);
  // Wait until the kernel holds all 12 bytes, then ask.
  int pending = 0;
  // TCP may deliver the commands in pieces. Asking before all 12 are there would leave some to
  // arrive after the status call and spoil the check for 0 pending.
  for (int64_t end = testing_support::RealMs() + 5000; testing_support::RealMs() < end;) {
    if (ioctl(line_.door, FIONREAD, &pending) == 0 && pending >= 12) break;
    pollfd p{line_.door, POLLIN, 0};
    poll(&p, 1, 10);
  }
  ASSERT_GE(pending, 12);
  EXPECT_EQ(plat::Fossil03Status(0) & plat::kStatusDataReady, 0);
  ASSERT_EQ(ioctl(line_.door, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0) << "the driver read and decoded them";
}

TEST_F(TelnetDriverTest, DoublesIacOnOutputAndAnswersNegotiation) {
  // The client agrees to our offer (no answers due), then asks for what we refuse.
  line_.Send(""s + IAC + DO + ECHO_ + IAC + DO + SGA + IAC + DO + BINARY + IAC + WILL + BINARY + IAC + WILL + SGA +
             IAC + DO + NAWS + IAC + WILL + NAWS + "x");
  // The x follows the negotiation on the wire, so once it is received the requests before it have
  // been decoded. That fixes the order expected below: both refusals, then the door's data.
  EXPECT_EQ(ReceiveAll(), "x");
  const uint8_t out[] = {'A', 0xFF, 'Z'};
  // Returns 3, the caller's count, though four bytes go out.
  EXPECT_EQ(plat::Fossil19WriteBlock(0, out, 3), 3);
  EXPECT_EQ(line_.ReadUntil([](const std::string& s) { return !s.empty() && s.back() == 'Z'; }),
            ""s + IAC + WONT + NAWS + IAC + DONT + NAWS + "A" + IAC + IAC + "Z");
}

TEST_F(TelnetDriverTest, PeerCloseIsALostCarrier) {
  line_.Hangup();
  EXPECT_EQ(StatusUntil(0, plat::kStatusCarrier, 0) & plat::kStatusCarrier, 0);
}

// When the kernel takes only the first half of a doubled 255, the status call sends the
// held half once there is room: the caller gets every pair, and the line then reads empty.
TEST_F(DriverTest, TelnetStatusSendsTheHeldHalfOfASplitPair) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  int size = 4097;  // the kernel's blocks then hold an odd number of bytes
  ASSERT_EQ(setsockopt(line.door, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  ASSERT_EQ(Attach(0, Setting(line.door, true)).ax, plat::kFossilSignature);
  ASSERT_EQ(line.ReadBytes(kOffer.size()), kOffer);
  const std::vector<uint8_t> block(4096, 0xFF);
  size_t taken = 0;
  for (int i = 0; i < 100; ++i) {
    const uint16_t n = plat::Fossil19WriteBlock(0, block.data(), static_cast<uint16_t>(block.size()));
    taken += n;
    // A short count means the line is full, the state in which a pair can be split. Every byte is
    // 255, so any odd stopping point falls inside a pair.
    if (n < block.size()) break;
  }
  // The kernel's odd-sized blocks take half of a pair now and then; the driver holds the
  // other half and sends it with what follows, at its waits and status calls.
  std::string heard = line.Drain(10);
  // Each drain makes room and each status call gives the driver a chance to send the held half.
  // The client must end up with two bytes for every one taken.
  for (int64_t end = testing_support::RealMs() + 5000; heard.size() < 2 * taken && testing_support::RealMs() < end;) {
    plat::Fossil03Status(0);
    heard += line.Drain(10);
  }
  // Equality catches both a lost half and one sent twice.
  EXPECT_EQ(heard.size(), 2 * taken);
  EXPECT_EQ(heard.find_first_not_of('\xFF'), std::string::npos);
  EXPECT_TRUE(StatusUntil(0, plat::kStatusTransmitEmpty, plat::kStatusTransmitEmpty) & plat::kStatusTransmitEmpty);
}

// An answer to the caller's negotiation is output like the door's own: the line reads
// empty again only once the caller has taken it.
TEST_F(DriverTest, TelnetAnswerIsOutputUntilTheCallerTakesIt) {
  Line line;
  ASSERT_TRUE(line.Open(LineKind::SocketPair));
  ASSERT_EQ(Attach(0, Setting(line.door, true)).ax, plat::kFossilSignature);
  ASSERT_EQ(line.ReadBytes(kOffer.size()), kOffer);
  // Output must read empty before the request goes out, or the busy status below could come from
  // the offer instead of the answer.
  ASSERT_TRUE(StatusUntil(0, plat::kStatusTransmitEmpty, plat::kStatusTransmitEmpty) & plat::kStatusTransmitEmpty);
  line.Send(""s + IAC + DO + NAWS);
  int pending = 0;
  for (int64_t end = testing_support::RealMs() + 5000; testing_support::RealMs() < end;) {
    if (ioctl(line.door, FIONREAD, &pending) == 0 && pending >= 3) break;
    pollfd p{line.door, POLLIN, 0};
    poll(&p, 1, 10);
  }
  ASSERT_GE(pending, 3);
  // This one status call has to read the request, answer it and count that answer as unsent
  // output.
  EXPECT_EQ(plat::Fossil03Status(0) & plat::kStatusTransmitEmpty, 0) << "the answer is on its way";
  EXPECT_EQ(line.ReadBytes(3), (std::string{IAC, WONT, NAWS}));
  EXPECT_TRUE(StatusUntil(0, plat::kStatusTransmitEmpty, plat::kStatusTransmitEmpty) & plat::kStatusTransmitEmpty);
}

}  // namespace
