// Telnet over another line. The door sees plain bytes both ways; what the wire needs on
// top (doubled 255s, negotiation answers) is held here until the kernel takes it.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/line/line_filter.h"
#include "platform/line/telnet_codec.h"

namespace plat {
namespace {

// Answers that do not fit are dropped whole: a peer that floods requests and never reads
// gets no more answers.
class TelnetLine final : public LineFilter<1024> {
 public:
  explicit TelnetLine(std::unique_ptr<LineBackend> inner) : LineFilter(std::move(inner)) {
    TelnetReplies offer;
    decoder_.Offer(offer);
    Hold(offer.bytes.data(), offer.size);
    FlushHeld();
  }

  bool AnswersInput() const override { return true; }

  long Read(uint8_t* buf, size_t n) override {
    // A wire byte gives at most one data byte, so reading n wire bytes always fits.
    std::array<uint8_t, 4096> wire;
    const size_t want = std::min(n, wire.size());
    // Input made only of commands yields nothing; read on a little while more waits.
    for (int round = 0; round < 16; ++round) {
      long r = inner_->Read(wire.data(), want);
      if (r <= 0) return r;
      TelnetReplies replies;
      size_t got = decoder_.Feed(wire.data(), static_cast<size_t>(r), buf, replies);
      if (replies.size > 0) {
        Hold(replies.bytes.data(), replies.size);
        FlushHeld();
      }
      if (got > 0) return static_cast<long>(got);
    }
    return 0;
  }

  // Counts the door's bytes, not the wire's: a 255 costs two on the wire. When the kernel
  // takes only the first half of an IAC IAC, the second is held and the 255 counts taken.
  long Write(const uint8_t* buf, size_t n) override {
    if (!FlushHeld()) return gone_ ? -1 : 0;
    // Without a 255 the wire bytes are the door's: no copy.
    if (std::memchr(buf, kTelnetIac, n) == nullptr) {
      const long r = inner_->Write(buf, n);
      if (r < 0) gone_ = true;
      return r;
    }
    size_t taken = 0;
    std::array<uint8_t, 4096> wire;
    while (taken < n) {
      size_t consumed = 0;
      const size_t w = TelnetEncode(buf + taken, n - taken, wire.data(), wire.size(), consumed);
      const long r = inner_->Write(wire.data(), w);
      if (r < 0) {
        gone_ = true;
        return taken > 0 ? static_cast<long>(taken) : -1;
      }
      size_t pos = 0;
      const size_t sent = static_cast<size_t>(r);
      while (pos < sent) {
        if (buf[taken] == kTelnetIac) {
          if (pos + 2 > sent) {
            const uint8_t tail = kTelnetIac;
            Hold(&tail, 1);
          }
          pos += 2;
        } else {
          pos += 1;
        }
        ++taken;
      }
      if (sent < w) break;
    }
    return static_cast<long>(taken);
  }

 private:
  TelnetDecoder decoder_;
};

}  // namespace

std::unique_ptr<LineBackend> OpenTelnetLine(std::unique_ptr<LineBackend> inner) {
  if (!inner) return nullptr;
  return std::make_unique<TelnetLine>(std::move(inner));
}

}  // namespace plat
