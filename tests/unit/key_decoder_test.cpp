// Terminal byte sequences (captured from xterm, tmux and screen, and the Linux console's
// terminfo) -> BIOS key words, whole and split at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/key_decoder.h"

using plat::KeyDecoder;
using plat::KeyMatchKind;

namespace {

struct Collect {
  std::vector<uint16_t> words;
  KeyDecoder decoder{[](void* self, uint16_t w) { static_cast<Collect*>(self)->words.push_back(w); }, this};
  void Feed(const std::string& bytes) {
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
};

std::string Hex(const std::vector<uint16_t>& words) {
  std::string out;
  char buf[8];
  for (uint16_t w : words) {
    snprintf(buf, sizeof buf, "%04X ", w);
    out += buf;
  }
  return out;
}

struct Row {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> words;
  bool waitsForTimer = false;  // ends in a lone ESC (or ESC [ / ESC O): decoded by Flush
};

const std::vector<Row> kRows = {
    // Function keys, xterm = tmux = screen.
    {"F1", "\x1bOP", {0x3B00}}, {"F2", "\x1bOQ", {0x3C00}}, {"F3", "\x1bOR", {0x3D00}},
    {"F4", "\x1bOS", {0x3E00}}, {"F5", "\x1b[15~", {0x3F00}}, {"F6", "\x1b[17~", {0x4000}},
    {"F7", "\x1b[18~", {0x4100}}, {"F8", "\x1b[19~", {0x4200}}, {"F9", "\x1b[20~", {0x4300}},
    {"F10", "\x1b[21~", {0x4400}}, {"F11", "\x1b[23~", {0x8500}}, {"F12", "\x1b[24~", {0x8600}},
    {"S-F1", "\x1b[1;2P", {0x5400}}, {"S-F5", "\x1b[15;2~", {0x5800}},
    {"S-F11", "\x1b[23;2~", {0x8700}}, {"S-F12", "\x1b[24;2~", {0x8800}},
    {"C-F1", "\x1b[1;5P", {0x5E00}}, {"C-F5", "\x1b[15;5~", {0x6200}},
    {"C-F11", "\x1b[23;5~", {0x8900}}, {"C-F12", "\x1b[24;5~", {0x8A00}},
    {"M-F1", "\x1b[1;3P", {0x6800}}, {"M-F5", "\x1b[15;3~", {0x6C00}},
    {"M-F11", "\x1b[23;3~", {0x8B00}}, {"M-F12", "\x1b[24;3~", {0x8C00}},
    // xterm's Meta modifier (m = 9, with modifyFunctionKeys): Alt, not the plain key.
    {"Meta-F1", "\x1b[1;9P", {0x6800}}, {"Meta-F5", "\x1b[15;9~", {0x6C00}},
    {"Meta-PgUp", "\x1b[5;9~", {0x9900}},
    {"C-S-F1 (Ctrl wins)", "\x1b[1;6P", {0x5E00}}, {"C-M-F1 (Alt wins)", "\x1b[1;7P", {0x6800}},
    {"F1 with m=1", "\x1b[1;1P", {0x3B00}}, {"old xterm F1", "\x1b[11~", {0x3B00}},
    {"old xterm C-F2", "\x1b[12;5~", {0x5F00}},
    // The Linux console.
    {"linux F1", "\x1b[[A", {0x3B00}}, {"linux F4", "\x1b[[D", {0x3E00}},
    {"linux F5", "\x1b[[E", {0x3F00}}, {"linux S-F1", "\x1b[25~", {0x5400}},
    {"linux S-F8", "\x1b[34~", {0x5B00}},
    // Cursor block, normal and application mode, xterm and tmux forms.
    {"Up", "\x1b[A", {0x48E0}}, {"Down", "\x1b[B", {0x50E0}}, {"Right", "\x1b[C", {0x4DE0}},
    {"Left", "\x1b[D", {0x4BE0}}, {"app Up", "\x1bOA", {0x48E0}}, {"app Left", "\x1bOD", {0x4BE0}},
    {"S-Up", "\x1b[1;2A", {0x48E0}}, {"C-Up", "\x1b[1;5A", {0x8DE0}}, {"M-Up", "\x1b[1;3A", {0x9800}},
    {"C-Left", "\x1b[1;5D", {0x73E0}}, {"C-Right", "\x1b[1;5C", {0x74E0}},
    {"xterm Home", "\x1b[H", {0x47E0}}, {"app Home", "\x1bOH", {0x47E0}},
    {"tmux Home", "\x1b[1~", {0x47E0}}, {"rxvt Home", "\x1b[7~", {0x47E0}},
    {"xterm End", "\x1b[F", {0x4FE0}}, {"app End", "\x1bOF", {0x4FE0}},
    {"tmux End", "\x1b[4~", {0x4FE0}}, {"rxvt End", "\x1b[8~", {0x4FE0}},
    {"C-Home", "\x1b[1;5H", {0x77E0}}, {"C-End", "\x1b[1;5F", {0x75E0}},
    {"Ins", "\x1b[2~", {0x52E0}}, {"Del", "\x1b[3~", {0x53E0}}, {"C-Del", "\x1b[3;5~", {0x93E0}},
    {"PgUp", "\x1b[5~", {0x49E0}}, {"PgDn", "\x1b[6~", {0x51E0}},
    {"C-PgUp", "\x1b[5;5~", {0x84E0}}, {"C-PgDn", "\x1b[6;5~", {0x76E0}},
    {"M-PgUp", "\x1b[5;3~", {0x9900}}, {"S-PgUp", "\x1b[5;2~", {0x49E0}},
    // Keypad.
    {"xterm KP5", "\x1b[E", {0x4C00}}, {"KP Enter app", "\x1bOM", {0xE00D}},
    {"tmux KP Enter", "\n", {0xE00D}}, {"app KP7", "\x1bOw", {0x4737}}, {"app KP.", "\x1bOn", {0x532E}},
    {"app KP/", "\x1bOo", {0xE02F}}, {"app KP*", "\x1bOj", {0x372A}}, {"app KP-", "\x1bOm", {0x4A2D}},
    {"app KP+", "\x1bOk", {0x4E2B}}, {"app KP5", "\x1bOu", {0x4C35}},
    // Control keys and Alt as ESC prefix.
    {"Backspace", "\x7f", {0x0E08}}, {"C-Backspace / C-h", "\x08", {0x0E08}},
    {"M-Backspace", "\x1b\x7f", {0x0E00}}, {"Tab", "\t", {0x0F09}}, {"BTab", "\x1b[Z", {0x0F00}},
    {"Enter", "\r", {0x1C0D}}, {"M-Enter", "\x1b\r", {0x1C00}}, {"M-Tab", "\x1b\t", {0xA500}},
    {"Escape", "\x1b", {0x011B}, true}, {"M-Escape", "\x1b\x1b", {0x0100}, true},
    {"M-r", "\x1br", {0x1300}}, {"M-R", "\x1bR", {0x1300}}, {"M-h", "\x1bh", {0x2300}},
    {"M-l", "\x1bl", {0x2600}}, {"M-j", "\x1bj", {0x2400}}, {"M-s", "\x1bs", {0x1F00}},
    {"M-n", "\x1bn", {0x3100}}, {"M-1", "\x1b" "1", {0x7800}}, {"M-0", "\x1b" "0", {0x8100}},
    {"M-[ (timer)", "\x1b[", {0x1A00}, true}, {"M-O (timer)", "\x1bO", {0x1800}, true},
    {"M-Up (ESC ESC)", "\x1b\x1b[A", {0x9800}},
    {"C-a", "\x01", {0x1E01}}, {"C-r", "\x12", {0x1312}}, {"C-z", "\x1a", {0x2C1A}},
    {"C-@", std::string(1, '\0'), {0x0300}}, {"C-M-a (Alt wins)", "\x1b\x01", {0x1E00}},
    {"Space", " ", {0x3920}}, {"a", "a", {0x1E61}}, {"A", "A", {0x1E41}}, {"@", "@", {0x0340}},
    {"Z", "Z", {0x2C5A}}, {"7", "7", {0x0837}}, {"?", "?", {0x353F}}, {"~", "~", {0x297E}},
    // Characters in UTF-8: stored as code page 437 with no scan code. xterm's default Alt
    // (eightBitInput) arrives as such a character: a typed letter, not Alt.
    {"e acute", "\xc3\xa9", {0x0082}}, {"xterm Alt-r = o grave", "\xc3\xb2", {0x0095}},
    {"xterm Alt-1 = plus-minus", "\xc2\xb1", {0x00F1}}, {"box corner", "\xe2\x95\x94", {0x00C9}},
    {"smiley glyph", "\xe2\x98\xba", {0x0001}}, {"variant of 10h", "\xe2\x96\xb6", {0x0010}},
    {"beta as sharp s", "\xce\xb2", {0x00E1}}, {"NBSP", "\xc2\xa0", {0x00FF}},
    {"xterm Alt-Esc = U+009B: no CP437", "\xc2\x9b", {}}, {"euro: no CP437", "\xe2\x82\xac" "a", {0x1E61}},
    {"emoji", "\xf0\x9f\x98\x80" "b", {0x3062}}, {"ESC then a UTF-8 letter", "\x1b\xc3\xa9", {0x011B, 0x0082}},
    // A byte of 80h or above after ESC has no Alt form: Escape alone, the byte on its own.
    {"ESC then 80h", "\x1b\x80", {0x011B}}, {"ESC then FFh then a", "\x1b\xff" "a", {0x011B, 0x1E61}},
    // Unknown or malformed input is dropped whole; what follows is decoded.
    {"bracketed paste start", "\x1b[200~x", {0x2D78}}, {"device attributes", "\x1b[?1;2cx", {0x2D78}},
    {"Meta modifier (two digits)", "\x1b[1;10Ax", {0x2D78}}, {"unknown SS3", "\x1bOzx", {0x2D78}},
    {"focus in", "\x1b[Ix", {0x2D78}}, {"stray byte in CSI", "\x1b[1\x01", {0x1E01}},
    {"invalid UTF-8 lead", "\xff" "a", {0x1E61}}, {"broken UTF-8", "\xc3(", {0x0A28}},
    {"overlong UTF-8", "\xc0\xaf" "a", {0x1E61}}, {"surrogate", "\xed\xa0\x80" "a", {0x1E61}},
    // Bursts of several keys.
    {"two letters", "ab", {0x1E61, 0x3062}}, {"F1 then Up", "\x1bOP\x1b[A", {0x3B00, 0x48E0}},
    {"M-r then M-h", "\x1br\x1bh", {0x1300, 0x2300}}, {"Up then Escape", "\x1b[A\x1b", {0x48E0, 0x011B}, true},
    {"three escapes: Escape, then Alt-Escape", "\x1b\x1b\x1b", {0x011B, 0x0100}, true},
};

TEST(KeyDecoder, SequencesGiveBiosWords) {
  for (const Row& row : kRows) {
    for (bool split : {false, true}) {
      Collect c;
      if (split) {
        for (char b : row.bytes) c.Feed(std::string(1, b));
      } else {
        c.Feed(row.bytes);
      }
      std::string how = std::string(row.name) + (split ? " (byte by byte)" : "");
      EXPECT_EQ(c.decoder.Pending(), row.waitsForTimer) << how;
      c.decoder.Flush();
      EXPECT_EQ(Hex(c.words), Hex(row.words)) << how;
      EXPECT_FALSE(c.decoder.Pending()) << how;
    }
  }
}

TEST(KeyDecoder, MatcherAnswersFoundNoneOrPartial) {
  struct Case {
    const char* bytes;
    bool final;
    KeyMatchKind kind;
    int length;
    uint16_t word;
  };
  const Case cases[] = {
      {"\x1b", false, KeyMatchKind::Partial, 0, 0},
      {"\x1b", true, KeyMatchKind::Found, 1, 0x011B},
      {"\x1b[", false, KeyMatchKind::Partial, 0, 0},
      {"\x1b[1;5", false, KeyMatchKind::Partial, 0, 0},
      {"\x1b[1;5", true, KeyMatchKind::None, 5, 0},
      {"\x1b[5;5~rest", false, KeyMatchKind::Found, 6, 0x84E0},
      {"\x1b[99~rest", false, KeyMatchKind::None, 5, 0},
      {"\xe2\x98", false, KeyMatchKind::Partial, 0, 0},
      {"\xe2\x98", true, KeyMatchKind::None, 2, 0},
      {"\x1b\x1b", false, KeyMatchKind::Partial, 0, 0},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    plat::KeyMatch m = plat::MatchKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c.final);
    std::string what = testing::PrintToString(bytes) + (c.final ? " final" : "");
    EXPECT_EQ(m.kind, c.kind) << what;
    if (c.kind != KeyMatchKind::Partial) {
      EXPECT_EQ(m.length, c.length) << what;
    }
    if (c.kind == KeyMatchKind::Found) {
      EXPECT_EQ(m.word, c.word) << what;
    }
  }
}

// The lone-ESC timer running out between the bytes of a key: ESC is Escape, and the rest is
// read as the characters it is.
TEST(KeyDecoder, TimerBetweenBytesSplitsTheKey) {
  Collect c;
  c.Feed("\x1b");
  c.decoder.Flush();
  c.Feed("[A");
  EXPECT_EQ(Hex(c.words), Hex({0x011B, 0x1A5B, 0x1E41}));
}

// Hostile input never grows the buffer: the decoder holds at most 24 bytes of a sequence,
// drops them as one unknown key, and reads what follows as typed.
TEST(KeyDecoder, EndlessSequenceIsDropped) {
  Collect c;
  c.Feed("\x1b[" + std::string(500, '1') + "~q");
  c.decoder.Flush();
  std::vector<uint16_t> expected(500 - 22, 0x0231);  // ESC, [ and 22 digits are gone
  expected.push_back(0x297E);
  expected.push_back(0x1071);
  EXPECT_EQ(Hex(c.words), Hex(expected));
}

}  // namespace
