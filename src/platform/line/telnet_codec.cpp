// Telnet byte work: commands and subnegotiations out of the input, IAC IAC to 255, Enter
// (CR LF, CR NUL or a bare CR) to one CR, and loop-free option answers.
//
// Written here rather than over libtelnet: that library, as built with zlib, starts
// inflating the input when a client sends a COMPRESS2 marker unasked, and on a long
// subnegotiation it falls back to data in the middle of it. A door needs neither.
#include "platform/line/telnet_codec.h"

#include <algorithm>

namespace plat {
namespace {

// What we agree to. Everything else is refused (WONT / DONT) and never asked for.
constexpr std::array<uint8_t, 3> kUsOptions = {kOptBinary, kOptEcho, kOptSga};
constexpr std::array<uint8_t, 2> kHimOptions = {kOptBinary, kOptSga};

template <size_t N>
bool Listed(const std::array<uint8_t, N>& table, uint8_t option) {
  return std::find(table.begin(), table.end(), option) != table.end();
}

}  // namespace

void TelnetReplies::Add(uint8_t verb, uint8_t option) {
  if (size + 3 > bytes.size()) return;
  bytes[size++] = kTelnetIac;
  bytes[size++] = verb;
  bytes[size++] = option;
}

void TelnetDecoder::Offer(TelnetReplies& out) {
  const struct {
    uint8_t verb, option;
  } offer[] = {{kTelnetWill, kOptEcho}, {kTelnetWill, kOptSga}, {kTelnetWill, kOptBinary},
               {kTelnetDo, kOptBinary},  {kTelnetDo, kOptSga}};
  for (const auto& o : offer) {
    Q& q = o.verb == kTelnetWill ? us_[o.option] : him_[o.option];
    if (q != Q::No) continue;
    q = Q::WantYes;
    out.Add(o.verb, o.option);
  }
}

// RFC 1143: answer only a change of state, so two sides can never loop; never refuse to
// turn an option off.
void TelnetDecoder::Negotiate(uint8_t verb, uint8_t option, TelnetReplies& replies) {
  const bool hisSide = verb == kTelnetWill || verb == kTelnetWont;
  const bool enable = verb == kTelnetWill || verb == kTelnetDo;
  Q& q = hisSide ? him_[option] : us_[option];
  const uint8_t agree = hisSide ? kTelnetDo : kTelnetWill;
  const uint8_t refuse = hisSide ? kTelnetDont : kTelnetWont;
  const bool supported = hisSide ? Listed(kHimOptions, option) : Listed(kUsOptions, option);
  if (enable) {
    if (q == Q::No) {
      if (supported) {
        q = Q::Yes;
        replies.Add(agree, option);
      } else {
        replies.Add(refuse, option);
      }
    } else {
      q = Q::Yes;  // WantYes: our own request answered
    }
  } else {
    if (q == Q::Yes) replies.Add(refuse, option);
    q = Q::No;
  }
}

size_t TelnetDecoder::Feed(const uint8_t* in, size_t n, uint8_t* data, TelnetReplies& replies) {
  size_t out = 0;
  size_t i = 0;
  while (i < n) {
    const uint8_t b = in[i];
    switch (state_) {
      case State::Data:
        if (b == kTelnetIac) {
          state_ = State::Iac;
        } else if (afterCr_ && (b == '\n' || b == 0)) {
          afterCr_ = false;  // the second half of Enter
        } else {
          afterCr_ = b == '\r';
          data[out++] = b;
        }
        break;
      case State::Iac:
        if (b == kTelnetIac) {
          afterCr_ = false;
          data[out++] = b;
          state_ = State::Data;
        } else if (b >= kTelnetWill) {
          verb_ = b;
          state_ = State::Verb;
        } else if (b == kTelnetSb) {
          state_ = State::SbOption;
        } else {
          state_ = State::Data;  // NOP, GA, AYT, IP, DM, ...: nothing for a door to do
        }
        break;
      case State::Verb:
        Negotiate(verb_, b, replies);
        state_ = State::Data;
        break;
      case State::SbOption:
        state_ = State::Sb;  // no subnegotiation is supported: its content is dropped
        sbLength_ = 0;
        break;
      case State::Sb:
        if (b == kTelnetIac) {
          state_ = State::SbIac;
        } else if (++sbLength_ > kTelnetSubnegotiationLimit) {
          state_ = State::Data;  // no end in sight: this byte and what follows are data
          continue;
        }
        break;
      case State::SbIac:
        if (b == kTelnetSe) {
          state_ = State::Data;
        } else if (b == kTelnetIac) {
          state_ = ++sbLength_ > kTelnetSubnegotiationLimit ? State::Data : State::Sb;
        } else {
          // Malformed: the subnegotiation ends here and the byte is read as a command.
          state_ = State::Iac;
          continue;
        }
        break;
    }
    ++i;
  }
  return out;
}

size_t TelnetEncode(const uint8_t* data, size_t n, uint8_t* out, size_t outCap, size_t& consumed) {
  size_t w = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    const bool iac = data[i] == kTelnetIac;
    if (w + (iac ? 2 : 1) > outCap) break;
    out[w++] = data[i];
    if (iac) out[w++] = kTelnetIac;
  }
  consumed = i;
  return w;
}

}  // namespace plat
