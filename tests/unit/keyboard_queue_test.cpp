// The BIOS key queue: enhanced words stored, the standard functions dropping the keys
// only an enhanced keyboard has and rewriting the grey keys' E0h.
#include <gtest/gtest.h>

#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"

namespace {

constexpr uint16_t kNext = 0x1071;  // "q", queued after each row's key

struct Row {
  const char* name;
  uint16_t word;
  uint16_t standard;  // what 00h/01h give; kNext when they drop the key
};

const Row kRows[] = {
    {"letter", 0x1E61, 0x1E61},
    {"F1", 0x3B00, 0x3B00},
    {"F11", 0x8500, kNext},
    {"Ctrl-F12", 0x8A00, kNext},
    {"grey Up", 0x48E0, 0x4800},
    {"Ctrl-grey Up", 0x8DE0, kNext},
    {"Ctrl-PgUp", 0x84E0, 0x8400},
    {"grey Enter", 0xE00D, 0x1C0D},
    {"Ctrl-grey Enter", 0xE00A, 0x1C0A},
    {"grey /", 0xE02F, 0x352F},
    {"Alt-Tab", 0xA500, kNext},
    {"Alt-Esc", 0x0100, kNext},
    {"Alt-[", 0x1A00, kNext},
    {"keypad 5", 0x4C00, kNext},
    {"Alt-R", 0x1300, 0x1300},
    {"alpha typed (scan 0)", 0x00E0, 0x00E0},
};

TEST(KeyboardQueue, StandardAndEnhancedFunctions) {
  for (const Row& row : kRows) {
    plat::KbdClear();
    plat::KbdPush(row.word);
    plat::KbdPush(kNext);
    EXPECT_EQ(plat::KbdCheck(true), row.word) << row.name << ": 11h";
    EXPECT_EQ(plat::KbdCheck(true), row.word) << row.name << ": 11h leaves the key";
    EXPECT_EQ(plat::KbdRead(true), row.word) << row.name << ": 10h";
    EXPECT_EQ(plat::KbdRead(true), kNext) << row.name;

    plat::KbdPush(row.word);
    plat::KbdPush(kNext);
    EXPECT_EQ(plat::KbdCheck(false), row.standard) << row.name << ": 01h";
    EXPECT_EQ(plat::KbdRead(false), row.standard) << row.name << ": 00h";
    if (row.standard != kNext) {
      EXPECT_EQ(plat::KbdRead(false), kNext) << row.name;
    }
    EXPECT_FALSE(plat::KbdCheck(true).has_value()) << row.name << ": left in the queue";
  }
}

TEST(KeyboardQueue, HoldsFifteenKeysAndBeepsWhenFull) {
  plat::ResetScreen();
  plat::KbdClear();
  for (uint16_t i = 0; i < 16; ++i) plat::KbdPush(static_cast<uint16_t>(0x1E00 + i));
  EXPECT_EQ(plat::TakePendingBeeps(), 1u);
  for (uint16_t i = 0; i < 15; ++i) EXPECT_EQ(plat::KbdRead(true), 0x1E00 + i);
  EXPECT_FALSE(plat::KbdCheck(true).has_value());
}

// Without a terminal no key can ever come: the read returns 0 at once instead of hanging.
TEST(KeyboardQueue, HeadlessReadOfEmptyQueueReturns) {
  plat::KbdClear();
  EXPECT_EQ(plat::KbdRead(false), 0);
  plat::KbdPush(0x8500);
  EXPECT_EQ(plat::KbdRead(false), 0) << "only a key the standard read drops was waiting";
}

}  // namespace
