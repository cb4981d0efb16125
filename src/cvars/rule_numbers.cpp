#include "cvars/rule_numbers.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/fixed_text.h"

namespace qv {

namespace {

// Significant digits kept of a decimal text. Whether a decimal rounds up or down to a double
// depends on at most its first 767 significant digits and on whether any digit after them is
// not zero; a text longer than this keeps its first kMaxDigits and stands for the rest with one
// digit 1 when they are not all zero.
constexpr int kMaxDigits = 800;
// Decimal exponents past which a number is beyond every double or below half the smallest.
constexpr long kLargestExponent = 308;
constexpr long kSmallestExponent = -325;
constexpr long kExponentClamp = 100000;  // far beyond both, so that long texts cannot overflow it

constexpr std::uint32_t kPowersOfTen[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// An unsigned integer of up to 4096 bits: room for a decimal of 801 significant digits scaled by
// any power of ten or two that reading or printing a double needs (at most about 3800 bits).
// An operation whose result would not fit sets the overflow mark and leaves the number as it was.
class BigNumber {
 public:
  static constexpr int kLimbs = 128;

  explicit BigNumber(std::uint64_t value = 0) {
    limbs_[0] = static_cast<std::uint32_t>(value);
    limbs_[1] = static_cast<std::uint32_t>(value >> 32);
    size_ = 2;
    Trim();
  }

  bool Overflowed() const { return overflow_; }
  bool IsZero() const { return size_ == 0; }
  bool IsOdd() const { return size_ > 0 && (limbs_[0] & 1u) != 0; }

  int BitLength() const {
    if (size_ == 0) return 0;
    return (size_ - 1) * 32 + (32 - __builtin_clz(limbs_[size_ - 1]));
  }

  bool BitAt(int position) const {
    if (position < 0 || position / 32 >= size_) return false;
    return ((limbs_[position / 32] >> (position % 32)) & 1u) != 0;
  }

  // Whether any bit below position is set.
  bool AnyBitBelow(int position) const {
    for (int i = 0; i < size_ && i * 32 < position; ++i) {
      const int bits = position - i * 32;
      const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
      if ((limbs_[i] & mask) != 0) return true;
    }
    return false;
  }

  // Bits [from, from + 64) as a number; bits below 0 and above the top read as 0.
  std::uint64_t BitsFrom(int from) const {
    std::uint64_t result = 0;
    for (int j = 0; j < 64; ++j) {
      if (BitAt(from + j)) result |= std::uint64_t{1} << j;
    }
    return result;
  }

  // this = this * factor + addend.
  void MultiplyAdd(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t t = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) {
      if (size_ == kLimbs) {
        overflow_ = true;
        return;
      }
      limbs_[size_++] = static_cast<std::uint32_t>(carry);
    }
    Trim();
  }

  void MultiplyByPowerOfTen(long exponent) {
    for (; exponent >= 9 && !overflow_; exponent -= 9) MultiplyAdd(kPowersOfTen[9], 0);
    if (exponent > 0 && !overflow_) MultiplyAdd(kPowersOfTen[exponent], 0);
  }

  void ShiftLeft(int bits) {
    if (size_ == 0 || bits <= 0) return;
    if (BitLength() + bits > kLimbs * 32) {
      overflow_ = true;
      return;
    }
    const int words = bits / 32;
    const int shift = bits % 32;
    int size = size_ + words + 1;
    if (size > kLimbs) size = kLimbs;  // the limb cut off would be 0: the length was checked
    for (int i = size - 1; i >= 0; --i) {
      const int source = i - words;
      const std::uint32_t high = source >= 0 && source < size_ ? limbs_[source] : 0;
      const std::uint32_t low = source >= 1 && source - 1 < size_ ? limbs_[source - 1] : 0;
      limbs_[i] = shift == 0 ? high : (high << shift) | (low >> (32 - shift));
    }
    size_ = size;
    Trim();
  }

  void ShiftRight(int bits) {
    if (bits <= 0) return;
    const int words = bits / 32;
    const int shift = bits % 32;
    for (int i = 0; i < size_; ++i) {
      const int source = i + words;
      const std::uint32_t low = source < size_ ? limbs_[source] : 0;
      const std::uint32_t high = source + 1 < size_ ? limbs_[source + 1] : 0;
      limbs_[i] = shift == 0 ? low : (low >> shift) | (high << (32 - shift));
    }
    size_ = size_ > words ? size_ - words : 0;
    Trim();
  }

  int Compare(const BigNumber& other) const {
    if (size_ != other.size_) return size_ < other.size_ ? -1 : 1;
    for (int i = size_ - 1; i >= 0; --i) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  // REQUIRES: *this >= other.
  void Subtract(const BigNumber& other) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t d = std::uint64_t{limbs_[i]} - (i < other.size_ ? other.limbs_[i] : 0u) - borrow;
      limbs_[i] = static_cast<std::uint32_t>(d);
      borrow = (d >> 63) & 1u;
    }
    Trim();
  }

  // Divides by divisor and returns the remainder. REQUIRES: divisor > 0.
  std::uint32_t DivideSmall(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (int i = size_ - 1; i >= 0; --i) {
      const std::uint64_t current = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    Trim();
    return static_cast<std::uint32_t>(remainder);
  }

 private:
  void Trim() {
    while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
  }

  std::uint32_t limbs_[kLimbs] = {};
  int size_ = 0;  // limbs in use; the top one is not 0
  bool overflow_ = false;
};

double FromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The double nearest to (q + f) * 2^b, ties to even, where 0 <= f < 1 and sticky tells f != 0.
// REQUIRES: q != 0.
double RoundToDouble(std::uint64_t q, int b, bool sticky) {
  const int length = 64 - __builtin_clzll(q);
  int exponent = length - 1 + b;  // the value lies in [2^exponent, 2^(exponent + 1))
  if (exponent > 1023) return HUGE_VAL;
  // Normal numbers keep 53 bits; below 2^-1022 each step down keeps one bit fewer.
  const int keep = exponent >= -1022 ? 53 : 53 - (-1022 - exponent);
  if (keep < 0) return 0.0;  // below half the smallest double
  const int shift = length - keep;
  std::uint64_t kept;
  if (shift <= 0) {
    kept = q << -shift;  // exact
  } else {
    kept = shift >= 64 ? 0 : q >> shift;
    const std::uint64_t rest = shift >= 64 ? q : q & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (sticky || (kept & 1u) != 0))) ++kept;
  }
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  if (exponent < -1022) return FromBits(kept);  // kept * 2^-1074; 2^52 is the smallest normal
  if (kept == 2 * kHidden) {
    kept = kHidden;
    if (++exponent > 1023) return HUGE_VAL;
  }
  return FromBits(static_cast<std::uint64_t>(exponent + 1023) << 52 | (kept - kHidden));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The significant digits of a decimal text and its power of ten: value = digits * 10^exponent.
struct DecimalText {
  char digits[kMaxDigits + 1];  // values 0 to 9; the first is not 0
  int count = 0;
  long exponent = 0;
  bool dropped = false;  // a digit that is not 0 was left out after the kept ones

  void Take(char digit, bool fraction) {
    if (count == 0 && digit == 0) {
      if (fraction) --exponent;  // a leading zero after the point
      return;
    }
    if (count < kMaxDigits) {
      digits[count++] = digit;
      if (fraction) --exponent;
      return;
    }
    if (digit != 0) dropped = true;
    if (!fraction) ++exponent;
  }

  void Finish() {
    if (!dropped) return;
    digits[count++] = 1;
    --exponent;
  }
};

// Reads the exponent digits at p (a sign allowed), clamped far beyond any double's range.
long ReadExponent(const char* p) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long e = 0;
  for (; IsDigit(*p); ++p) {
    if (e < kExponentClamp) e = e * 10 + (*p - '0');
  }
  return negative ? -e : e;
}

// The double nearest to the decimal's value. REQUIRES: decimal.count > 0.
double NearestDouble(const DecimalText& decimal) {
  const long scientific = decimal.exponent + decimal.count - 1;
  if (scientific > kLargestExponent) return HUGE_VAL;
  if (scientific < kSmallestExponent) return 0.0;

  BigNumber number;
  for (int i = 0; i < decimal.count;) {
    std::uint32_t chunk = 0;
    int n = 0;
    for (; n < 9 && i < decimal.count; ++n, ++i) chunk = chunk * 10 + static_cast<std::uint32_t>(decimal.digits[i]);
    number.MultiplyAdd(kPowersOfTen[n], chunk);
  }

  std::uint64_t q;
  int b;
  bool sticky;
  if (decimal.exponent >= 0) {
    number.MultiplyByPowerOfTen(decimal.exponent);
    const int length = number.BitLength();
    q = number.BitsFrom(length - 64);
    sticky = length > 64 && number.AnyBitBelow(length - 64);
    b = length - 64;
  } else {
    // number / 10^-exponent, as a quotient of 63 or 64 bits and whether a remainder is left.
    BigNumber divisor(1);
    divisor.MultiplyByPowerOfTen(-decimal.exponent);
    const int t = 63 + divisor.BitLength() - number.BitLength();
    if (t >= 0) {
      number.ShiftLeft(t);
    } else {
      divisor.ShiftLeft(-t);
    }
    divisor.ShiftLeft(63);
    q = 0;
    for (int i = 63; i >= 0; --i) {
      if (number.Compare(divisor) >= 0) {
        number.Subtract(divisor);
        q |= std::uint64_t{1} << i;
      }
      divisor.ShiftRight(1);
    }
    if (divisor.Overflowed()) return 0.0;
    sticky = !number.IsZero();
    b = -t;
  }
  if (number.Overflowed() || q == 0) return 0.0;  // not reached within the exponent bounds above
  return RoundToDouble(q, b, sticky);
}

}  // namespace

double ReadRuleNumber(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';

  DecimalText decimal;
  std::size_t digits = 0;
  for (; IsDigit(*p); ++p, ++digits) decimal.Take(static_cast<char>(*p - '0'), false);
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p, ++digits) decimal.Take(static_cast<char>(*p - '0'), true);
  }
  if (digits == 0) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (IsDigit(*e)) decimal.exponent += ReadExponent(p + 1);
  }
  decimal.Finish();
  const double value = decimal.count == 0 ? 0.0 : NearestDouble(decimal);
  return negative ? -value : value;
}

char* FormatNumber(double value, char* destination, std::size_t size, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxNumberDecimals) decimals = kMaxNumberDecimals;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);

  // Wide enough for the largest double (309 digits) with its sign, point and decimals.
  char text[400];
  std::size_t n = 0;
  if (negative) text[n++] = '-';
  if (field == 0x7FF) {
    CopyText(text + n, sizeof text - n, fraction != 0 ? "nan" : "inf");
    CopyText(destination, size, text);
    return destination;
  }

  // value * 10^decimals = m * 2^k * 10^decimals, rounded to an integer, ties to even.
  const std::uint64_t m = field == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int k = field == 0 ? -1074 : field - 1075;
  BigNumber scaled(m);
  scaled.MultiplyByPowerOfTen(decimals);
  if (k >= 0) {
    scaled.ShiftLeft(k);
  } else {
    const bool halfBit = scaled.BitAt(-k - 1);
    const bool belowHalf = scaled.AnyBitBelow(-k - 1);
    scaled.ShiftRight(-k);
    if (halfBit && (belowHalf || scaled.IsOdd())) scaled.MultiplyAdd(1, 1);
  }

  // Its digits, lowest first, at least decimals + 1 of them.
  char reversed[360];
  int count = 0;
  while (!scaled.IsZero() && count + 9 <= static_cast<int>(sizeof reversed)) {
    std::uint32_t chunk = scaled.DivideSmall(kPowersOfTen[9]);
    for (int i = 0; i < 9; ++i, chunk /= 10) reversed[count++] = static_cast<char>('0' + chunk % 10);
  }
  while (count > 1 && reversed[count - 1] == '0') --count;  // the top chunk's leading zeros
  while (count < decimals + 1) reversed[count++] = '0';
  for (int i = count - 1; i >= 0; --i) {
    if (i == decimals - 1) text[n++] = '.';
    text[n++] = reversed[i];
  }
  // Only a fraction has zeros to drop; the first character always stays.
  if (decimals > 0) {
    while (n > 1 && text[n - 1] == '0') --n;
    if (n > 1 && text[n - 1] == '.') --n;
  }
  text[n] = '\0';
  CopyText(destination, size, text);
  return destination;
}

}  // namespace qv
