// The client's three text utilities: FindText (substring search, with or without letter case),
// ParseNumber (the lenient decimal reader of packets and settings) and TrimText (in-place removal
// of a set of characters from both ends). Plain functions over NUL-terminated texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Earliest occurrence of pattern in text, or null. Case-blind (ASCII) unless caseSensitive; a
// null or empty pattern then matches at the start of text. A null text gives null.
const char* FindText(const char* text, const char* pattern, bool caseSensitive);
char* FindText(char* text, const char* pattern, bool caseSensitive);

// Reads digits from the start of text, skipping every '-', stopping at any other character;
// unsigned 32-bit, wrapping. Null or a text that starts with anything else gives 0.
std::uint32_t ParseNumber(const char* text);

// Removes every character of set from both ends of text, in place. Returns text; a null text
// gives a pointer to an empty static text.
char* TrimText(char* text, const char* set);

// Decimal integer in the manner of atoi: leading blanks, an optional sign, digits; no digits
// gives 0. Values beyond 32 bits saturate.
std::int32_t ReadDecimal(const char* text);

// ASCII case folding helpers used by the case-blind comparisons.
char LowerAscii(char c);
// Case-blind equality of the first n characters (n = 0: whole texts). Nulls count as empty.
bool EqualNoCase(const char* a, const char* b);
bool EqualNoCaseN(const char* a, const char* b, std::size_t n);

}  // namespace qv
