// Telnet on the server side of a character-mode session (RFC 854, 855, 1143): the input
// decoder, the option state and the output encoder. Pure byte work, no descriptors.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace plat {

inline constexpr uint8_t kTelnetIac = 255;
inline constexpr uint8_t kTelnetDont = 254;
inline constexpr uint8_t kTelnetDo = 253;
inline constexpr uint8_t kTelnetWont = 252;
inline constexpr uint8_t kTelnetWill = 251;
inline constexpr uint8_t kTelnetSb = 250;
inline constexpr uint8_t kTelnetSe = 240;
inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSga = 3;
// The longest subnegotiation content read as one: past it, a client that never sends
// IAC SE has its subnegotiation dropped and its bytes read as data again.
inline constexpr size_t kTelnetSubnegotiationLimit = 512;

// Bytes the decoder wants sent back (negotiation answers). Bounded: when the peer floods
// us with requests and never reads, further answers are dropped whole.
struct TelnetReplies {
  std::array<uint8_t, 512> bytes{};
  size_t size = 0;
  void Add(uint8_t verb, uint8_t option);
};

class TelnetDecoder {
 public:
  // The server's opening offer for character mode: WILL ECHO, WILL SUPPRESS-GO-AHEAD,
  // WILL BINARY, DO BINARY, DO SUPPRESS-GO-AHEAD. Records that we asked.
  void Offer(TelnetReplies& out);
  // Decodes n wire bytes; the caller's data goes to data (room for n bytes is enough),
  // answers to replies. Returns the number of data bytes. State carries across calls.
  size_t Feed(const uint8_t* in, size_t n, uint8_t* data, TelnetReplies& replies);

  // Option state (RFC 1143 "Q method", without queued changes: we never ask twice).
  enum class Q : uint8_t { No, Yes, WantYes };
  Q Us(uint8_t option) const { return us_[option]; }
  Q Him(uint8_t option) const { return him_[option]; }

 private:
  enum class State : uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };
  void Negotiate(uint8_t verb, uint8_t option, TelnetReplies& replies);

  State state_ = State::Data;
  uint8_t verb_ = 0;
  size_t sbLength_ = 0;
  bool afterCr_ = false;
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
};

// Encodes data for the wire, doubling 255. Stops when the next byte does not fit in out;
// consumed tells how many data bytes were taken. Returns the wire length.
size_t TelnetEncode(const uint8_t* data, size_t n, uint8_t* out, size_t outCap, size_t& consumed);

}  // namespace plat
