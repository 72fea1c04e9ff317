// The sysop's keyboard as a terminal sends it: byte sequences of xterm, tmux/screen and the
// Linux console decoded into PC BIOS key words (scan code << 8 | character).
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

enum class KeyMatchKind : uint8_t {
  Found,    // the first `length` bytes are the key `word`
  None,     // the first `length` bytes are no key (an unknown sequence): drop them
  Partial,  // the bytes so far begin a key; more are needed
};

struct KeyMatch {
  KeyMatchKind kind;
  uint8_t length;
  uint16_t word;
};

// Looks at the start of input (at least one byte). With final set no more bytes will
// follow (the lone-ESC timer ran out), so the answer is never Partial: an ESC alone is
// Escape, ESC [ and ESC O alone are Alt-[ and Alt-O, anything else unfinished is dropped.
KeyMatch MatchKey(const uint8_t* input, size_t length, bool final);

// Gathers bytes until they make keys. The caller owns the timer: while Pending() is true
// after a burst, it calls Flush() when a few tens of milliseconds pass with nothing more.
class KeyDecoder {
 public:
  using Sink = void (*)(void* context, uint16_t word);
  KeyDecoder(Sink sink, void* context) : sink_(sink), context_(context) {}

  void Feed(const uint8_t* bytes, size_t length);
  bool Pending() const { return length_ > 0; }
  void Flush() { Drain(true); }
  void Clear() { length_ = 0; }

 private:
  void Drain(bool final);

  Sink sink_;
  void* context_;
  uint8_t buf_[32];  // longer than any sequence; an overflow decodes what waits as final
  size_t length_ = 0;
};

}  // namespace plat
