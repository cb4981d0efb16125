#include "support/text_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace qv {
namespace {

TEST(ParseNumberTest, LenientDigitsAndDashes) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"", 0},           {"abc", 0},        {" 7", 0},     {"-5", 5},  {"-12", 12},
      {"12-3", 123},     {"8x", 8},         {"--", 0},     {"007", 7}, {"4294967295", 4294967295u},
      {"4294967296", 0}, {"4294967297", 1}, {"12 34", 12}, {"+3", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ParseNumber(nullptr), 0u);
}

TEST(FindTextTest, CaseSensitiveAndCaseBlind) {
  const char* text = "say Hello World and world";
  // Without regard to case the capitalised word at 10 is found first; the exact search for "world"
  // passes it and stops at 20.
  EXPECT_EQ(FindText(text, "WORLD", false), text + 10);
  EXPECT_EQ(FindText(text, "WORLD", true), nullptr);
  EXPECT_EQ(FindText(text, "world", true), text + 20);
  EXPECT_EQ(FindText(text, "o w", false), text + 8);
  EXPECT_EQ(FindText(text, "worlds", false), nullptr);
  EXPECT_EQ(FindText(text, "d", false), text + 14);
  EXPECT_EQ(FindText("ab", "abc", false), nullptr);  // pattern longer than the text
  EXPECT_EQ(FindText(static_cast<const char*>(nullptr), "a", false), nullptr);
}

TEST(FindTextTest, EarlierOfTheTwoCasesWins) {
  struct Case {
    const char* text;
    const char* pattern;
    int expected;  // -1: none
  };
  const Case cases[] = {
      {"xAbc abc", "abc", 1},                    // the upper-case candidate comes first
      {"xabc ABC", "ABC", 1},                    // the lower-case candidate comes first
      {"aXb ab", "AB", 4},                       // a candidate that fails the check is passed over
      {"AxB Ab", "ab", 4},    {"a-X", "-x", 1},  // first character without case
      {"ABAB", "bab", 1},     {"aaaa", "AAAAA", -1},
  };
  for (const auto& c : cases) {
    const char* hit = FindText(c.text, c.pattern, false);
    EXPECT_EQ(hit == nullptr ? -1 : static_cast<int>(hit - c.text), c.expected) << c.text << " / " << c.pattern;
  }
}

TEST(FindTextTest, EmptyPatternMatchesAtTheStart) {
  const char* text = "abc";
  EXPECT_EQ(FindText(text, "", false), text);
  EXPECT_EQ(FindText(text, nullptr, false), text);
  const char* emptyText = "";
  EXPECT_EQ(FindText(emptyText, "", false), emptyText);
  EXPECT_EQ(FindText(emptyText, "a", false), nullptr);
  char writable[] = "Key=Value";
  char* hit = FindText(writable, "VALUE", false);
  // ASSERT, not EXPECT, because the next statement writes through hit.
  ASSERT_EQ(hit, writable + 4);
  *hit = 'v';  // the writable overload gives a writable position
  EXPECT_STREQ(writable, "Key=value");
}

TEST(TrimTextTest, RemovesTheSetFromBothEnds) {
  struct Case {
    const char* text;
    const char* set;
    const char* expected;
  };
  const Case cases[] = {
      {" \t  \t", " \t", ""}, {"  a b  ", " \t", "a b"}, {"\ta \t b\t", " \t", "a \t b"}, {"abc", " \t", "abc"},
      {"", " \t", ""},        {"\" 5 \"", " \t\"", "5"}, {"\"yes\"", " \t", "\"yes\""},   {"  x", "", "  x"},
  };
  for (const auto& c : cases) {
    std::string buffer = c.text;
    char* result = TrimText(buffer.data(), c.set);
    EXPECT_EQ(result, buffer.data());
    EXPECT_STREQ(result, c.expected) << '"' << c.text << '"';
  }
  char* empty = TrimText(nullptr, " \t");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
}

TEST(ReadDecimalTest, AtoiRulesWithSaturation) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {" 42", 42},
      {"\t-17x", -17},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"2147483647", INT32_MAX},
      {"99999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ReadDecimal(nullptr), 0);
}

TEST(EqualNoCaseTest, WholeTextsAndPrefixes) {
  EXPECT_TRUE(EqualNoCase("Quit", "qUIT"));
  EXPECT_FALSE(EqualNoCase("quit", "quits"));
  EXPECT_TRUE(EqualNoCase(nullptr, ""));
  EXPECT_FALSE(EqualNoCase(nullptr, "a"));
  EXPECT_TRUE(EqualNoCaseN("CONNECT now", "connect later", 7));
  EXPECT_FALSE(EqualNoCaseN("CONNECT now", "connect later", 9));
  EXPECT_TRUE(EqualNoCaseN("ab", "AB", 10));  // both end within n
  EXPECT_FALSE(EqualNoCaseN("ab", "ABC", 10));
  EXPECT_FALSE(EqualNoCase("[", "{"));  // only letters fold
  EXPECT_EQ(LowerAscii('Z'), 'z');
  EXPECT_EQ(LowerAscii('@'), '@');
  EXPECT_EQ(LowerAscii('\xC4'), '\xC4');
}

}  // namespace
}  // namespace qv
