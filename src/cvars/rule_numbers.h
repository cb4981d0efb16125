// The numbers of cvar rules as text: the bounds the server sends and the values the game's cvars
// hold are read, and bounds and values are printed for the player. Both directions are exact
// (correctly rounded, as the C runtime's conversions are) and work on integers only, so they do
// not depend on the locale or on the floating-point mode the game has set, and they pull no large
// conversion tables into the product.
#pragma once

#include <cstddef>

namespace qv {

// The most decimals FormatNumber prints; more are taken as this many.
inline constexpr int kMaxNumberDecimals = 30;

// value in fixed point with the given decimals (rounded to nearest, ties to even, on the exact
// binary value), trailing zeros and then a bare '.' removed (the first character always stays),
// e.g. 1.5, 2, -0.25; "inf", "-inf" or "nan" for those. Cut to size. Returns destination.
// REQUIRES: size >= 1.
char* FormatNumber(double value, char* destination, std::size_t size, int decimals);

// Leading white space, an optional sign, digits with an optional fraction and exponent, read up
// to the first character that does not fit; null or nothing numeric gives 0. The nearest double
// (ties to even); beyond the largest double ±HUGE_VAL, below half the smallest ±0.
double ReadRuleNumber(const char* text);

}  // namespace qv
