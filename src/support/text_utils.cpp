// FindText, ParseNumber, TrimText and the small ASCII helpers behind the case-blind comparisons.
#include "support/text_utils.h"

#include <climits>
#include <cstring>

namespace qv {

// Compares ranges instead of calling tolower, so the result does not follow the locale, and bytes
// outside A to Z, negative ones included, come back unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

namespace {
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// First position at or after text where the first pattern character appears exactly as c and
// the whole pattern matches case-blind; null when there is none.
const char* FirstCaseBlindHit(const char* text, const char* pattern, std::size_t patternLength, char c) {
  // c comes from a non-empty pattern and so is not NUL; p then never rests on the terminator and p
  // + 1 stays within the text.
  for (const char* p = std::strchr(text, c); p != nullptr; p = std::strchr(p + 1, c)) {
    if (EqualNoCaseN(p, pattern, patternLength)) return p;
  }
  return nullptr;
}
}  // namespace

bool EqualNoCaseN(const char* a, const char* b, std::size_t n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // A difference returns before the NUL test, so reaching a NUL means both texts end here and
  // neither is read past its end.
  for (std::size_t i = 0; n == 0 || i < n; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

bool EqualNoCase(const char* a, const char* b) { return EqualNoCaseN(a, b, 0); }

const char* FindText(const char* text, const char* pattern, bool caseSensitive) {
  if (text == nullptr) return nullptr;
  if (pattern == nullptr || pattern[0] == '\0') return text;
  if (caseSensitive) return std::strstr(text, pattern);
  // Search once for the first character in each case; the earlier confirmed hit wins.
  std::size_t patternLength = std::strlen(pattern);
  char lower = LowerAscii(pattern[0]);
  char upper = UpperAscii(pattern[0]);
  const char* hitLower = FirstCaseBlindHit(text, pattern, patternLength, lower);
  // A first character without letter case needs one search. Otherwise both run: for "ab" in
  // "xAbab" the lower hit is at 3 and the upper at 1, so 1 is returned.
  if (upper == lower) return hitLower;
  const char* hitUpper = FirstCaseBlindHit(text, pattern, patternLength, upper);
  if (hitLower == nullptr) return hitUpper;
  if (hitUpper == nullptr) return hitLower;
  return hitLower < hitUpper ? hitLower : hitUpper;
}

char* FindText(char* text, const char* pattern, bool caseSensitive) {
  return const_cast<char*>(FindText(static_cast<const char*>(text), pattern, caseSensitive));
}

std::uint32_t ParseNumber(const char* text) {
  if (text == nullptr) return 0;
  std::uint32_t value = 0;
  for (const char* p = text; (*p >= '0' && *p <= '9') || *p == '-'; ++p) {
    // Drops signs and wraps: "-5" gives 5, "1-2" gives 12 and "4294967296" gives 0.
    if (*p != '-') value = value * 10u + static_cast<std::uint32_t>(*p - '0');
  }
  return value;
}

char* TrimText(char* text, const char* set) {
  static char empty[1] = {'\0'};
  if (text == nullptr) return empty;
  if (set == nullptr || set[0] == '\0') return text;
  // strchr also finds the terminator of set, so without the NUL test the lead scan would run past
  // the end of a text made up of set characters.
  auto inSet = [set](char c) { return c != '\0' && std::strchr(set, c) != nullptr; };

  std::size_t lead = 0;
  while (inSet(text[lead])) ++lead;
  std::size_t rest = std::strlen(text + lead);
  // rest + 1 takes the NUL along; the ranges can overlap, hence memmove.
  if (lead > 0) std::memmove(text, text + lead, rest + 1);
  for (std::size_t i = rest; i > 0 && inSet(text[i - 1]); --i) text[i - 1] = '\0';
  return text;
}

std::int32_t ReadDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t value = 0;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stopping at the limit keeps value far below 64-bit overflow however many digits follow. The
    // limit is 2147483648 after a minus sign, so INT32_MIN can be read exactly.
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace qv
