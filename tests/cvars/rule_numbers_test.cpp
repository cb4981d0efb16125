// Rule numbers read from text and printed for the player, with the boundary values of the six
// decimals the messages use; the same results on both builds.
#include "cvars/rule_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qv {
namespace {

std::string Format(double value, int decimals = 6) {
  char text[400];
  return FormatNumber(value, text, sizeof text, decimals);
}

TEST(RuleNumbers, FormatNumberDropsTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {2, "2"},
      {100, "100"},
      {0, "0"},
      {-0.25, "-0.25"},
      {0.0000004, "0"},
      {3.14159265, "3.141593"},
      {10, "10"},
      {0.1, "0.1"},
      {-1000.0000001, "-1000"},
      {1e20, "100000000000000000000"},
      {123456.0000005, "123456.000001"},
      // The sixth decimal: rounded on the exact binary value, so a decimal tie goes the way the
      // double lies (0.0000005 is a little below it, 0.0000025 a little above), an exact binary
      // tie to even.
      {0.0000005, "0"},
      {0.0000015, "0.000002"},
      {0.0000025, "0.000003"},
      {0.0000035, "0.000003"},
      {0.0000014999999999, "0.000001"},
      {0.000001, "0.000001"},
      {-0.000001, "-0.000001"},
      {0.0000009999995, "0.000001"},
      {0.000000999999, "0.000001"},
      {0.9999995, "1"},
      {1.0000005, "1.000001"},
      {0.1234565, "0.123456"},
      {999999.9999995, "999999.999999"},
      {5.000001, "5.000001"},
      {4.999999, "4.999999"},
      {0.5 / 1048576, "0"},  // 2^-21 = 0.000000476...
      // The sign stays on what rounds to zero, as the C runtime prints it.
      {-0.0000005, "-0"},
      {-0.0, "-0"},
      // The ends of the double range.
      {4.9406564584124654e-324, "0"},
      {2.2250738585072014e-308, "0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.value;

  const std::string largest = Format(1.7976931348623157e308);
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 20), "17976931348623157081");
  EXPECT_EQ(largest.substr(300), "124858368");
  EXPECT_EQ(Format(std::numeric_limits<double>::quiet_NaN()), "nan");

  char small[4];
  EXPECT_STREQ(FormatNumber(3.14159265, small, sizeof small, 6), "3.1") << "cut to the destination";
  EXPECT_EQ(Format(2.5, 0), "2") << "an exact tie goes to even";
  EXPECT_EQ(Format(3.5, 0), "4");
  EXPECT_EQ(Format(0.125, 2), "0.12");
  EXPECT_EQ(Format(0.375, 2), "0.38");
}

TEST(RuleNumbers, ReadRuleNumberReadsTheLeadingDecimal) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"2", 2},
      {"  -1.5e2x", -150},
      {"+.5", 0.5},
      {"5.", 5},
      {"\t\n 7", 7},
      {"1,5", 1},
      {"1e", 1},
      {"1e+", 1},
      {"2E-1", 0.2},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {".", 0},
      {"- 1", 0},
      {"1e-400", 0},
      {"00012.50", 12.5},
      // The six-decimal bounds and the values beside them read as the nearest double.
      {"0.000001", 0.000001},
      {"-0.000001", -0.000001},
      {"0.0000005", 0.0000005},
      {"0.0000009999995", 0.0000009999995},
      {"5.000001", 5.000001},
      {"4.999999", 4.999999},
      {"999999.999999", 999999.999999},
      {"1.0000005", 1.0000005},
      {"1000000e-6", 1},
      {"0.000001e6", 1},
      // The ends of the range.
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9406564584124654e-324},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0},
      {"2.2250738585072011e-308", 2.2250738585072009e-308},
      {"1e-310", 1e-310},
      {"9007199254740993", 9007199254740992.0},  // 2^53 + 1: a tie, to even
      {"9007199254740995", 9007199254740996.0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadRuleNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ReadRuleNumber(nullptr), 0.0);
  EXPECT_EQ(ReadRuleNumber("1e400"), HUGE_VAL);
  // Halfway between the largest double and 2^1024 is 1.79769313486231580793728971405303415...e308.
  EXPECT_EQ(ReadRuleNumber("1.7976931348623158079372897140531e308"), HUGE_VAL);
  EXPECT_EQ(ReadRuleNumber("1.797693134862315807937289714053e308"), 1.7976931348623157e308);
  EXPECT_EQ(ReadRuleNumber("-0.0001e99999"), -HUGE_VAL);
  EXPECT_EQ(ReadRuleNumber("0.00001e-320"), 0.0);
  EXPECT_TRUE(std::signbit(ReadRuleNumber("-0")));

  // Long texts: every digit counts, however many there are. 2^53 + 1 followed by a digit that
  // is not 0 far behind is above the tie and rounds up; all zeros behind it stays a tie.
  const std::string zeros(1200, '0');
  EXPECT_EQ(ReadRuleNumber(("9007199254740993." + zeros + "1").c_str()), 9007199254740994.0);
  EXPECT_EQ(ReadRuleNumber(("9007199254740993." + zeros).c_str()), 9007199254740992.0);
  EXPECT_EQ(ReadRuleNumber(("0." + zeros + "15").c_str()), 0.0);
  EXPECT_EQ(ReadRuleNumber(("1" + zeros + "e-1200").c_str()), 1.0);
  EXPECT_EQ(ReadRuleNumber(("0." + std::string(300, '0') + "1e300").c_str()), 1e-1);
}

}  // namespace
}  // namespace qv
