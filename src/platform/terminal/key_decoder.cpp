// One table of sequences and one matcher. In a sequence template "_" stands for the
// modifier digit m of "CSI 1;m X" and "CSI n;m ~" (m = 1 + Shift 1, Alt 2, Ctrl 4, Meta 8).
// The BIOS keeps one modifier, Alt over Ctrl over Shift; ESC before a key is Alt.
#include "platform/terminal/key_decoder.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/terminal/cp437.h"

namespace plat {
namespace {

constexpr uint8_t kEsc = 0x1B;

// A key's words: plain, with Shift, with Ctrl, with Alt (0: the BIOS stores nothing).
struct KeyWords {
  uint16_t plain, shift, ctrl, alt;
};

constexpr KeyWords kF1{0x3B00, 0x5400, 0x5E00, 0x6800}, kF2{0x3C00, 0x5500, 0x5F00, 0x6900},
    kF3{0x3D00, 0x5600, 0x6000, 0x6A00}, kF4{0x3E00, 0x5700, 0x6100, 0x6B00},
    kF5{0x3F00, 0x5800, 0x6200, 0x6C00}, kF6{0x4000, 0x5900, 0x6300, 0x6D00},
    kF7{0x4100, 0x5A00, 0x6400, 0x6E00}, kF8{0x4200, 0x5B00, 0x6500, 0x6F00},
    kF9{0x4300, 0x5C00, 0x6600, 0x7000}, kF10{0x4400, 0x5D00, 0x6700, 0x7100},
    kF11{0x8500, 0x8700, 0x8900, 0x8B00}, kF12{0x8600, 0x8800, 0x8A00, 0x8C00};
// The grey cursor block (character E0h).
constexpr KeyWords kHome{0x47E0, 0x47E0, 0x77E0, 0x9700}, kUp{0x48E0, 0x48E0, 0x8DE0, 0x9800},
    kPgUp{0x49E0, 0x49E0, 0x84E0, 0x9900}, kLeft{0x4BE0, 0x4BE0, 0x73E0, 0x9B00},
    kRight{0x4DE0, 0x4DE0, 0x74E0, 0x9D00}, kEnd{0x4FE0, 0x4FE0, 0x75E0, 0x9F00},
    kDown{0x50E0, 0x50E0, 0x91E0, 0xA000}, kPgDn{0x51E0, 0x51E0, 0x76E0, 0xA100},
    kIns{0x52E0, 0x52E0, 0x92E0, 0xA200}, kDel{0x53E0, 0x53E0, 0x93E0, 0xA300};
constexpr KeyWords kBackTab{0x0F00, 0x0F00, 0x9400, 0xA500};
// The numeric keypad: Enter, the middle key (xterm's "begin"), and the application-mode
// keys, which stand for the digits a PC keypad gives with NumLock on.
constexpr KeyWords kKpEnter{0xE00D, 0xE00D, 0xE00A, 0xA600}, kKp5Begin{0x4C00, 0x4C35, 0x8F00, 0};
constexpr KeyWords kKp0{0x5230, 0x5230, 0x9200, 0}, kKp1{0x4F31, 0x4F31, 0x7500, 0},
    kKp2{0x5032, 0x5032, 0x9100, 0}, kKp3{0x5133, 0x5133, 0x7600, 0},
    kKp4{0x4B34, 0x4B34, 0x7300, 0}, kKp5{0x4C35, 0x4C35, 0x8F00, 0},
    kKp6{0x4D36, 0x4D36, 0x7400, 0}, kKp7{0x4737, 0x4737, 0x7700, 0},
    kKp8{0x4838, 0x4838, 0x8D00, 0}, kKp9{0x4939, 0x4939, 0x8400, 0},
    kKpDot{0x532E, 0x532E, 0x9300, 0}, kKpSlash{0xE02F, 0xE02F, 0x9500, 0xA400},
    kKpStar{0x372A, 0x372A, 0x9600, 0x3700}, kKpMinus{0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    kKpPlus{0x4E2B, 0x4E2B, 0x9000, 0x4E00};

struct SequenceRow {
  std::string_view seq;
  KeyWords key;
  bool shifted = false;  // the sequence itself means Shift (the Linux console's Shift+Fn)
};

constexpr SequenceRow kSequences[] = {
    // F1-F4: xterm/tmux SS3, with a modifier as CSI 1;m; the Linux console CSI [ A-E;
    // old xterm CSI 11~-14~.
    {"\x1bOP", kF1}, {"\x1bOQ", kF2}, {"\x1bOR", kF3}, {"\x1bOS", kF4},
    {"\x1bO_P", kF1}, {"\x1bO_Q", kF2}, {"\x1bO_R", kF3}, {"\x1bO_S", kF4},
    {"\x1b[1;_P", kF1}, {"\x1b[1;_Q", kF2}, {"\x1b[1;_R", kF3}, {"\x1b[1;_S", kF4},
    {"\x1b[[A", kF1}, {"\x1b[[B", kF2}, {"\x1b[[C", kF3}, {"\x1b[[D", kF4}, {"\x1b[[E", kF5},
    {"\x1b[11~", kF1}, {"\x1b[12~", kF2}, {"\x1b[13~", kF3}, {"\x1b[14~", kF4},
    {"\x1b[11;_~", kF1}, {"\x1b[12;_~", kF2}, {"\x1b[13;_~", kF3}, {"\x1b[14;_~", kF4},
    // F5-F12.
    {"\x1b[15~", kF5}, {"\x1b[17~", kF6}, {"\x1b[18~", kF7}, {"\x1b[19~", kF8},
    {"\x1b[20~", kF9}, {"\x1b[21~", kF10}, {"\x1b[23~", kF11}, {"\x1b[24~", kF12},
    {"\x1b[15;_~", kF5}, {"\x1b[17;_~", kF6}, {"\x1b[18;_~", kF7}, {"\x1b[19;_~", kF8},
    {"\x1b[20;_~", kF9}, {"\x1b[21;_~", kF10}, {"\x1b[23;_~", kF11}, {"\x1b[24;_~", kF12},
    // The Linux console's Shift+F1-F8.
    {"\x1b[25~", kF1, true}, {"\x1b[26~", kF2, true}, {"\x1b[28~", kF3, true},
    {"\x1b[29~", kF4, true}, {"\x1b[31~", kF5, true}, {"\x1b[32~", kF6, true},
    {"\x1b[33~", kF7, true}, {"\x1b[34~", kF8, true},
    // Cursor keys, Home and End: normal mode CSI, application mode SS3, modified CSI 1;m.
    {"\x1b[A", kUp}, {"\x1b[B", kDown}, {"\x1b[C", kRight}, {"\x1b[D", kLeft},
    {"\x1b[H", kHome}, {"\x1b[F", kEnd}, {"\x1b[E", kKp5Begin},
    {"\x1bOA", kUp}, {"\x1bOB", kDown}, {"\x1bOC", kRight}, {"\x1bOD", kLeft},
    {"\x1bOH", kHome}, {"\x1bOF", kEnd}, {"\x1bOE", kKp5Begin},
    {"\x1b[1;_A", kUp}, {"\x1b[1;_B", kDown}, {"\x1b[1;_C", kRight}, {"\x1b[1;_D", kLeft},
    {"\x1b[1;_H", kHome}, {"\x1b[1;_F", kEnd}, {"\x1b[1;_E", kKp5Begin},
    // The editing block as CSI n~ (Home and End also as rxvt's 7~ and 8~).
    {"\x1b[1~", kHome}, {"\x1b[2~", kIns}, {"\x1b[3~", kDel}, {"\x1b[4~", kEnd},
    {"\x1b[5~", kPgUp}, {"\x1b[6~", kPgDn}, {"\x1b[7~", kHome}, {"\x1b[8~", kEnd},
    {"\x1b[1;_~", kHome}, {"\x1b[2;_~", kIns}, {"\x1b[3;_~", kDel}, {"\x1b[4;_~", kEnd},
    {"\x1b[5;_~", kPgUp}, {"\x1b[6;_~", kPgDn}, {"\x1b[7;_~", kHome}, {"\x1b[8;_~", kEnd},
    {"\x1b[Z", kBackTab},
    // The keypad in application mode.
    {"\x1bOM", kKpEnter}, {"\x1bOp", kKp0}, {"\x1bOq", kKp1}, {"\x1bOr", kKp2},
    {"\x1bOs", kKp3}, {"\x1bOt", kKp4}, {"\x1bOu", kKp5}, {"\x1bOv", kKp6},
    {"\x1bOw", kKp7}, {"\x1bOx", kKp8}, {"\x1bOy", kKp9}, {"\x1bOn", kKpDot},
    {"\x1bOo", kKpSlash}, {"\x1bOj", kKpStar}, {"\x1bOm", kKpMinus}, {"\x1bOk", kKpPlus},
};

// Two templates that could both match one input would leave the matcher's answer to
// the table's order.
constexpr bool TemplatesDistinct() {
  for (size_t a = 0; a < std::size(kSequences); ++a) {
    std::string_view sa = kSequences[a].seq;
    if (sa.size() < 3 || sa[0] != kEsc) return false;
    for (size_t b = 0; b < std::size(kSequences); ++b) {
      if (a == b) continue;
      std::string_view sb = kSequences[b].seq;
      if (sb.size() < sa.size()) continue;
      bool prefix = true;
      for (size_t i = 0; i < sa.size() && prefix; ++i) {
        bool digitA = sa[i] == '_' || (sa[i] >= '1' && sa[i] <= '9');
        bool digitB = sb[i] == '_' || (sb[i] >= '1' && sb[i] <= '9');
        prefix = sa[i] == sb[i] || ((sa[i] == '_' || sb[i] == '_') && digitA && digitB);
      }
      if (prefix) return false;
    }
  }
  return true;
}
static_assert(TemplatesDistinct(), "no template may match a prefix of another's input");

// A plain byte as a key: its word, and its word with Alt (ESC before it).
struct CharKey {
  uint16_t word = 0;
  uint16_t alt = 0;
};

struct CharRow {
  std::string_view chars;  // the unshifted and the shifted character of one key
  uint8_t scan;
  uint16_t alt;
};

constexpr CharRow kCharRows[] = {
    {"1!", 0x02, 0x7800}, {"2@", 0x03, 0x7900}, {"3#", 0x04, 0x7A00}, {"4$", 0x05, 0x7B00},
    {"5%", 0x06, 0x7C00}, {"6^", 0x07, 0x7D00}, {"7&", 0x08, 0x7E00}, {"8*", 0x09, 0x7F00},
    {"9(", 0x0A, 0x8000}, {"0)", 0x0B, 0x8100}, {"-_", 0x0C, 0x8200}, {"=+", 0x0D, 0x8300},
    {"[{", 0x1A, 0x1A00}, {"]}", 0x1B, 0x1B00}, {";:", 0x27, 0x2700}, {"'\"", 0x28, 0x2800},
    {"`~", 0x29, 0x2900}, {"\\|", 0x2B, 0x2B00}, {",<", 0x33, 0x3300}, {".>", 0x34, 0x3400},
    {"/?", 0x35, 0x3500}, {" ", 0x39, 0x3920},
};

constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

constexpr uint16_t Word(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

constexpr std::array<CharKey, 128> BuildCharKeys() {
  std::array<CharKey, 128> keys{};
  for (const CharRow& row : kCharRows)
    for (char c : row.chars) keys[static_cast<uint8_t>(c)] = {Word(row.scan, c), row.alt};
  for (int i = 0; i < 26; ++i) {
    uint8_t scan = kLetterScans[i];
    uint16_t alt = Word(scan, 0);
    keys['a' + i] = {Word(scan, 'a' + i), alt};
    keys['A' + i] = {Word(scan, 'A' + i), alt};
    keys[1 + i] = {Word(scan, 1 + i), alt};  // Ctrl+letter; with Alt, Alt wins
  }
  // Control bytes that are keys of their own. Backspace sends 7Fh or 08h depending on
  // the terminal; both are Backspace. tmux sends the keypad's Enter as a line feed.
  keys[0x00] = {0x0300, 0x7900};  // Ctrl+2
  keys[0x08] = {0x0E08, 0x0E00};
  keys[0x09] = {0x0F09, 0xA500};
  keys[0x0A] = {0xE00D, 0xA600};
  keys[0x0D] = {0x1C0D, 0x1C00};
  keys[0x1B] = {0x011B, 0x0100};
  keys[0x1C] = {0x2B1C, 0x2B00};
  keys[0x1D] = {0x1B1D, 0x1B00};
  keys[0x1E] = {0x071E, 0x7D00};
  keys[0x1F] = {0x0C1F, 0x8200};
  keys[0x7F] = {0x0E08, 0x0E00};
  return keys;
}
constexpr auto kCharKeys = BuildCharKeys();

constexpr bool EveryByteAKey() {
  for (const CharKey& k : kCharKeys)
    if (k.word == 0) return false;
  return true;
}
static_assert(EveryByteAKey());

// A match with the key's Alt word kept for an ESC in front of it.
struct Decoded {
  KeyMatchKind kind;
  size_t length;
  uint16_t word;
  uint16_t alt;
};

constexpr Decoded kPartial{KeyMatchKind::Partial, 0, 0, 0};
constexpr Decoded None(size_t length) { return {KeyMatchKind::None, length, 0, 0}; }
constexpr Decoded Found(size_t length, uint16_t word, uint16_t alt) {
  if (word == 0) return None(length);
  return {KeyMatchKind::Found, length, word, alt};
}
Decoded Char(size_t length, uint8_t ch) {
  return Found(length, kCharKeys[ch].word, kCharKeys[ch].alt);
}
Decoded AltChar(size_t length, uint8_t ch) { return Found(length, kCharKeys[ch].alt, 0); }

uint16_t ModifiedWord(const SequenceRow& row, int modifier) {
  int bits = modifier - 1;
  if (bits & (2 | 8)) return row.key.alt;
  if (bits & 4) return row.key.ctrl;
  if ((bits & 1) || row.shifted) return row.key.shift;
  return row.key.plain;
}

// 0: no match; -1: the input is a prefix of the template; otherwise the length matched.
int MatchRow(const SequenceRow& row, const uint8_t* s, size_t n, int& modifier) {
  modifier = 1;
  size_t i = 0;
  for (; i < row.seq.size(); ++i) {
    if (i == n) return -1;
    char t = row.seq[i];
    if (t == '_') {
      if (s[i] < '1' || s[i] > '9') return 0;
      modifier = s[i] - '0';
    } else if (static_cast<uint8_t>(t) != s[i]) {
      return 0;
    }
  }
  return static_cast<int>(i);
}

constexpr size_t kMaxSequence = 24;

// A CSI sequence no row knows: dropped whole, up to its final byte.
Decoded SkipCsi(const uint8_t* s, size_t n, bool final) {
  if (n == 2) return final ? AltChar(2, '[') : kPartial;
  if (s[2] == '[') {  // the Linux console's CSI [ letter
    if (n == 3) return final ? None(3) : kPartial;
    return None(4);
  }
  size_t i = 2;
  while (i < n && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  while (i < n && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i == n) return final || n >= kMaxSequence ? None(n) : kPartial;
  if (s[i] >= 0x40 && s[i] <= 0x7E) return None(i + 1);
  return None(i);  // not a sequence after all: the odd byte is read on its own
}

// A character typed as UTF-8, stored as its code page 437 byte with no scan code (as
// the BIOS stores a character entered on the keypad with Alt).
Decoded MatchUtf8(const uint8_t* s, size_t n, bool final) {
  uint8_t b = s[0];
  size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (b < 0xC2 || b > 0xF4) return None(1);
  for (size_t k = 1; k < need && k < n; ++k)
    if ((s[k] & 0xC0) != 0x80) return None(k);
  if (n < need) return final ? None(n) : kPartial;
  uint32_t cp = b & (0x7F >> need);
  for (size_t k = 1; k < need; ++k) cp = cp << 6 | (s[k] & 0x3F);
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return None(need);
  std::optional<uint8_t> ch = UnicodeToCp437(cp);
  if (!ch) return None(need);
  return Found(need, *ch, 0);
}

Decoded Match(const uint8_t* s, size_t n, bool final) {
  if (s[0] < 0x80 && s[0] != kEsc) return Char(1, s[0]);
  if (s[0] != kEsc) return MatchUtf8(s, n, final);
  if (n == 1) return final ? Char(1, kEsc) : kPartial;
  if (s[1] == kEsc) {  // Alt with a key that begins with ESC itself
    // A third ESC: Alt is one ESC deep, so the first one is Escape alone.
    if (n > 2 && s[2] == kEsc) return Char(1, kEsc);
    Decoded inner = Match(s + 1, n - 1, final);
    if (inner.kind == KeyMatchKind::Partial) return inner;
    if (inner.kind == KeyMatchKind::None) return None(inner.length + 1);
    return Found(inner.length + 1, inner.alt, 0);
  }
  bool partial = false;
  for (const SequenceRow& row : kSequences) {
    int modifier = 1;
    int matched = MatchRow(row, s, n, modifier);
    if (matched > 0) return Found(matched, ModifiedWord(row, modifier), row.key.alt);
    if (matched < 0) partial = true;
  }
  if (partial && !final) return kPartial;
  if (s[1] == '[') return SkipCsi(s, n, final);
  if (s[1] == 'O') {
    if (n == 2) return final ? AltChar(2, 'O') : kPartial;
    return None(3);
  }
  if (s[1] >= 0x80) return Char(1, kEsc);  // no Alt form: Escape, then the character
  return AltChar(2, s[1]);
}

}  // namespace

KeyMatch MatchKey(const uint8_t* input, size_t length, bool final) {
  Decoded d = Match(input, length, final);
  return {d.kind, static_cast<uint8_t>(d.length), d.word};
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (length_ == sizeof buf_) Drain(true);
    buf_[length_++] = bytes[i];
    Drain(false);
  }
}

void KeyDecoder::Drain(bool final) {
  size_t start = 0;
  while (start < length_) {
    Decoded d = Match(buf_ + start, length_ - start, final);
    if (d.kind == KeyMatchKind::Partial) break;
    if (d.kind == KeyMatchKind::Found) sink_(context_, d.word);
    start += d.length;
  }
  std::memmove(buf_, buf_ + start, length_ - start);
  length_ -= start;
}

}  // namespace plat
