// Rule numbers against the C library's exact conversions (glibc's strtod and printf, which
// round correctly in the "C" locale): random doubles of every magnitude printed, random decimal
// texts read, and the exact ties between neighbouring doubles, as they stand and nudged.
#include "cvars/rule_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace qv {
namespace {

// printf's "%.6f" with the trailing zeros and a bare point dropped.
std::string Expected(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string s(text);
  if (s.find('.') != std::string::npos) {
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (s.size() > 1 && s.back() == '.') s.pop_back();
  }
  return s;
}

double RandomDouble(std::mt19937_64& generator) {
  for (;;) {
    const std::uint64_t bits = generator();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isnan(value)) return value;
  }
}

TEST(RuleNumbersNative, PrintingMatchesTheCLibrary) {
  std::mt19937_64 generator(1034);
  std::uniform_real_distribution<double> near(-2000.0, 2000.0);
  for (int i = 0; i < 40000; ++i) {
    // Every bit pattern, and numbers of the sizes cvars hold.
    const double value = i % 2 == 0 ? RandomDouble(generator) : near(generator) / (1 << (i % 24));
    char text[400];
    ASSERT_EQ(FormatNumber(value, text, sizeof text, 6), Expected(value)) << std::hexfloat << value;
  }
}

TEST(RuleNumbersNative, ReadingMatchesTheCLibrary) {
  std::mt19937_64 generator(27960);
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    if (generator() % 2 == 0) text += '-';
    const int digits = 1 + static_cast<int>(generator() % (i % 10 == 0 ? 900 : 25));
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + generator() % 10);
    if (generator() % 2 == 0) text.insert(1 + generator() % text.size(), ".");
    if (generator() % 3 != 0) text += "e" + std::to_string(static_cast<int>(generator() % 700) - 350);
    const double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(ReadRuleNumber(text.c_str()), expected) << text;
  }
}

// The decimal exactly halfway between a double and the next one rounds to the even of the two;
// a digit that is not 0 after it, however far, rounds to the upper.
TEST(RuleNumbersNative, TiesBetweenNeighboursGoToEven) {
  std::mt19937_64 generator(333);
  for (int i = 0; i < 3000; ++i) {
    double low = std::fabs(RandomDouble(generator));
    if (std::isinf(low) || low == 0) continue;
    if (i % 3 == 0) low = std::ldexp(static_cast<double>(generator() % 1000000 + 1), -1074);  // subnormal
    const double high = std::nextafter(low, HUGE_VAL);
    if (std::isinf(high)) continue;
    const long double tie = (static_cast<long double>(low) + high) / 2;  // exact in 64 bits
    char text[1400];
    std::snprintf(text, sizeof text, "%.1100Le", tie);
    ASSERT_EQ(ReadRuleNumber(text), std::strtod(text, nullptr)) << text;
    std::string above(text);
    const std::size_t e = above.find('e');
    above.insert(e, "0000001");
    ASSERT_EQ(ReadRuleNumber(above.c_str()), high) << above;
  }
}

}  // namespace
}  // namespace qv
