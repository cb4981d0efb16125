// The stamp's two bitmap fonts: the text font for the printable characters 32 to 126 (7 × 11
// cells) and the small digit font for the hexadecimal digits 0 to F (7 × 5), which draws every
// other byte as two stacked digits. A row is 7 pixels, bit 6 (0x40) the leftmost, a set bit a
// glyph pixel. The tables are constant data: nothing needs preparing before the first stamp.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr int kStampGlyphWidth = 7;
inline constexpr int kStampTextFirst = 32;
inline constexpr int kStampTextLast = 126;
inline constexpr int kStampTextGlyphs = kStampTextLast - kStampTextFirst + 1;
inline constexpr int kStampTextRows = 11;
inline constexpr int kStampDigitGlyphs = 16;
inline constexpr int kStampDigitRows = 5;

// Row r of the glyph of character c is kStampTextFont[c - kStampTextFirst][r].
extern const std::uint8_t kStampTextFont[kStampTextGlyphs][kStampTextRows];
// Row r of hexadecimal digit d is kStampDigitFont[d][r].
extern const std::uint8_t kStampDigitFont[kStampDigitGlyphs][kStampDigitRows];

}  // namespace qv
