// The ",utf8" line option: the codec and the backend that wraps another line with it.
#include "platform/line/utf8_line.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/terminal/cp437.h"
#include "platform/line/line_filter.h"

namespace plat {
namespace {

constexpr uint8_t kUnknown = '?';

// A typed character's byte for the door: never a control code it was not typed as.
uint8_t TypedByte(uint32_t codePoint) {
  const std::optional<uint8_t> b = UnicodeToCp437(codePoint);
  if (!b || *b < 0x20 || *b == 0x7F) return kUnknown;
  return *b;
}

size_t GlyphLength(uint8_t b) { return b < 0x7F ? 1 : Cp437Glyph(b).length; }

}  // namespace

size_t Utf8ToCp437::Feed(const uint8_t* in, size_t n, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (need_ > 0) {
      if (b >= low_ && b <= high_) {
        codePoint_ = codePoint_ << 6 | (b & 0x3F);
        low_ = 0x80;
        high_ = 0xBF;
        if (--need_ == 0) out[o++] = TypedByte(codePoint_);
        continue;
      }
      // The sequence broke off: it counts as one bad character, and b starts afresh.
      out[o++] = kUnknown;
      need_ = 0;
    }
    if (b < 0x80) {
      out[o++] = b;
      continue;
    }
    // The lead byte fixes the length and the range of the next byte, which rules out
    // overlong forms, surrogates and code points above 10FFFFh (RFC 3629).
    low_ = 0x80;
    high_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
      codePoint_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2;
      codePoint_ = b & 0x0F;
      if (b == 0xE0) low_ = 0xA0;
      if (b == 0xED) high_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3;
      codePoint_ = b & 0x07;
      if (b == 0xF0) low_ = 0x90;
      if (b == 0xF4) high_ = 0x8F;
    } else {
      out[o++] = kUnknown;  // a lone continuation byte, C0h, C1h, F5h-FFh
    }
  }
  return o;
}

size_t Cp437ToUtf8(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& consumed) {
  size_t o = 0;
  consumed = 0;
  while (consumed < n) {
    const uint8_t b = in[consumed];
    if (b < 0x7F) {
      if (o + 1 > cap) break;
      out[o++] = b;
    } else {
      const Utf8Glyph& g = Cp437Glyph(b);
      if (o + g.length > cap) break;
      for (uint8_t k = 0; k < g.length; ++k) out[o++] = static_cast<uint8_t>(g.bytes[k]);
    }
    ++consumed;
  }
  return o;
}

namespace {

// Holds the rest of one glyph at most.
class Utf8Line final : public LineFilter<3> {
 public:
  explicit Utf8Line(std::unique_ptr<LineBackend> inner) : LineFilter(std::move(inner)) {}

  long Read(uint8_t* buf, size_t n) override {
    if (n == 0) return 0;
    size_t got = 0;
    if (carry_) {
      buf[got++] = *carry_;
      carry_.reset();
    }
    std::array<uint8_t, 4096> wire;
    std::array<uint8_t, 4097> text;
    // Only part of a character may have come; read on a little while more waits.
    for (int round = 0; round < 16 && got == 0; ++round) {
      const long r = inner_->Read(wire.data(), std::min(n, wire.size()));
      if (r <= 0) return r;
      const size_t decoded = decoder_.Feed(wire.data(), static_cast<size_t>(r), text.data());
      const size_t fit = std::min(decoded, n);
      std::copy_n(text.begin(), fit, buf);
      got = fit;
      // A broken-off sequence before the last byte can give one byte more than was read.
      if (decoded > fit) carry_ = text[fit];
    }
    return static_cast<long>(got);
  }

  // Counts the door's bytes, not the wire's. When the line takes only part of a glyph,
  // the rest is held and the door's byte counts taken.
  long Write(const uint8_t* buf, size_t n) override {
    if (!FlushHeld()) return gone_ ? -1 : 0;
    size_t taken = 0;
    std::array<uint8_t, 4096> wire;
    while (taken < n) {
      size_t consumed = 0;
      const size_t w = Cp437ToUtf8(buf + taken, n - taken, wire.data(), wire.size(), consumed);
      const long r = inner_->Write(wire.data(), w);
      if (r < 0) {
        gone_ = true;
        return taken > 0 ? static_cast<long>(taken) : -1;
      }
      const size_t sent = static_cast<size_t>(r);
      for (size_t pos = 0; pos < sent; ++taken) {
        const size_t len = GlyphLength(buf[taken]);
        if (pos + len > sent) Hold(wire.data() + sent, pos + len - sent);
        pos += len;
      }
      if (sent < w) break;
    }
    return static_cast<long>(taken);
  }

  void FlushKernelInput() override {
    inner_->FlushKernelInput();
    decoder_.Reset();
    carry_.reset();
  }

 private:
  Utf8ToCp437 decoder_;
  std::optional<uint8_t> carry_;
};

}  // namespace

std::unique_ptr<LineBackend> OpenUtf8Line(std::unique_ptr<LineBackend> inner) {
  if (!inner) return nullptr;
  return std::make_unique<Utf8Line>(std::move(inner));
}

}  // namespace plat
