// The string and number utilities: exact cutting, padding and parsing rules.
#include <gtest/gtest.h>

#include "util/strings.h"

namespace {

// Leading blanks may come before an optional sign, then decimal digits or $ with hex digits, and
// nothing after them, not even a blank. Other text gives 0, so a result of 0 can't be told from a
// real "0". "$FFFFFFFF" fills the 32 bits and reads as -1, while a ninth hex digit overflows to 0.
TEST(StrToInt, AcceptsOnlyTheDescribedForm) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"42", 42},          {"   42", 42},         {"42 ", 0},           {"", 0},
      {"   ", 0},          {"-7", -7},           {"+5", 5},            {"$1F", 31},
      {"$1f", 31},         {"$", 0},             {"-", 0},             {"-$10", -16},
      {"$FFFFFFFF", -1},   {"$100000000", 0},    {"2147483647", 2147483647},
      {"2147483648", 0},   {"-2147483648", INT32_MIN}, {"12a", 0},    {"1 2", 0},
      {"\t1", 0},          {"0", 0},             {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << "text '" << c.text << "'";
}

TEST(Padding, ZeroPadPadRightLimitStr) {
  EXPECT_EQ(ZeroPad(7, 3), "007");
  EXPECT_EQ(ZeroPad(1997, 4), "1997");
  // Too long a number is cut from the right: 12345 in two columns keeps the leading "12".
  EXPECT_EQ(ZeroPad(12345, 2), "12");
  // The minus counts as an ordinary character, so the zeros go in front of it.
  EXPECT_EQ(ZeroPad(-5, 5), "000-5");
  EXPECT_EQ(PadRight("", 3), "   ");
  EXPECT_EQ(PadRight("abcdef", 3), "abc");
  EXPECT_EQ(LimitStr(std::string(25, 'x'), 20), std::string(20, 'x'));
  EXPECT_EQ(LimitStr(std::string(20, 'y'), 20), std::string(20, 'y'));
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(Trimming, OnlyBlanksCount) {
  EXPECT_EQ(Trim("     "), "");
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  // Byte 0x84 lies above ASCII and stays as it is.
  EXPECT_EQ(UpperStr("abc\x84z"), "ABC\x84Z");
}

TEST(Backslashes, AddAndRemove) {
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("C:\\EZY\\"), "C:\\EZY\\");
  EXPECT_EQ(AddBackslash("C:\\EZY"), "C:\\EZY\\");
  // A text of 72 characters has no room for the backslash and comes back unchanged; 71 is the
  // longest that still gets one.
  EXPECT_EQ(AddBackslash(std::string(72, 'a')), std::string(72, 'a'));
  EXPECT_EQ(AddBackslash(std::string(71, 'a')), std::string(71, 'a') + "\\");
  // One backslash is taken off, not the whole run.
  EXPECT_EQ(RemoveBackslash("C:\\EZY\\\\"), "C:\\EZY\\");
  EXPECT_EQ(RemoveBackslash("C:\\EZY"), "C:\\EZY");
}

// Grouping comes before the cut to the width: "1000" becomes "1.000" and then "1.0" in three
// columns. The unknown mode 99 ignores the width and returns the text as it is.
TEST(FormatField, ModesAndGrouping) {
  struct Case {
    const char* text;
    uint8_t width, mode;
    const char* expect;
  } cases[] = {
      {"1234567", 12, GroupRight, "   1.234.567"}, {"999", 5, AlignRight, "  999"},
      {"1000", 3, GroupLeft, "1.0"},               {"123", 6, GroupRight, "   123"},
      {"1234", 5, GroupLeft, "1.234"},             {"123456", 7, GroupRight, "123.456"},
      {"ab", 4, AlignLeft, "ab  "},                {"abcdef", 4, AlignLeft, "abcd"},
      {"42", 5, ZeroFill, "00042"},                {"xyz", 9, 99, "xyz"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatField(c.text, c.width, c.mode), c.expect)
        << c.text << " width " << int(c.width) << " mode " << int(c.mode);
}

}  // namespace
