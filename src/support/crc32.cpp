#include "support/crc32.h"

#include <zlib.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define QV_CRC_FOLDING 1
#endif

namespace qv {
namespace {

// The tables of the CRC taken sixteen bytes at a time: row 0 is the CRC of each byte value, row k
// the same followed by k zero bytes. They are made when the library is loaded, so that they take
// room in memory but none in the library's file.
struct SliceTables {
  std::uint32_t row[16][256];
};

SliceTables MakeSliceTables() {
  SliceTables tables;
  for (std::uint32_t value = 0; value < 256; ++value) {
    std::uint32_t c = value;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.row[0][value] = c;
  }
  for (int k = 1; k < 16; ++k) {
    for (int value = 0; value < 256; ++value) {
      const std::uint32_t before = tables.row[k - 1][value];
      tables.row[k][value] = (before >> 8) ^ tables.row[0][before & 0xFF];
    }
  }
  return tables;
}
const SliceTables kSlices = MakeSliceTables();

std::uint32_t LittleWord(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The table CRC for what the folding does not take (short runs, the tail, processors without it).
std::uint32_t TableCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
  const auto& row = kSlices.row;
  std::uint32_t c = ~crc;
  for (; length >= 16; bytes += 16, length -= 16) {
    // Four words of the message, the register added to the first; the first byte goes furthest.
    const std::uint32_t a = LittleWord(bytes) ^ c, b = LittleWord(bytes + 4), d = LittleWord(bytes + 8),
                        e = LittleWord(bytes + 12);
    c = row[15][a & 0xFF] ^ row[14][(a >> 8) & 0xFF] ^ row[13][(a >> 16) & 0xFF] ^ row[12][a >> 24] ^
        row[11][b & 0xFF] ^ row[10][(b >> 8) & 0xFF] ^ row[9][(b >> 16) & 0xFF] ^ row[8][b >> 24] ^ row[7][d & 0xFF] ^
        row[6][(d >> 8) & 0xFF] ^ row[5][(d >> 16) & 0xFF] ^ row[4][d >> 24] ^ row[3][e & 0xFF] ^
        row[2][(e >> 8) & 0xFF] ^ row[1][(e >> 16) & 0xFF] ^ row[0][e >> 24];
  }
  for (; length > 0; ++bytes, --length) c = row[0][(c ^ *bytes) & 0xFF] ^ (c >> 8);
  return ~c;
}

#if defined(QV_CRC_FOLDING)

// Folding the message 512 bits at a time with carry-less multiplies by x^k mod P, then to 128,
// to 64 and by Barrett reduction to 32 bits; all in the reflected domain. The constants are the
// powers of x modulo P for each folding distance, P itself and Barrett's quotient.
constexpr std::uint64_t kFold512[2] = {0x0154442bd4, 0x01c6e41596};
constexpr std::uint64_t kFold128[2] = {0x01751997d0, 0x00ccaa009e};
constexpr std::uint64_t kFold64 = 0x0163cd6124;
constexpr std::uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

bool HasCarrylessMultiply() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_PCLMUL) != 0 && (edx & bit_SSE2) != 0;
}
// Asked once, when the library is loaded.
const bool kFolding = HasCarrylessMultiply();

#define QV_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

QV_CLMUL_TARGET inline __m128i Pair(const std::uint64_t (&k)[2]) {
  return _mm_set_epi64x(static_cast<long long>(k[1]), static_cast<long long>(k[0]));
}
QV_CLMUL_TARGET inline __m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// x folded 128 bits onwards by k (x^(d+64) and x^d mod P for the distance d) onto next.
QV_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

// The register (not complemented) after length bytes, length a multiple of 16 and at least 64.
// On 32-bit Windows the caller's stack may be aligned to 4 bytes only; the vector spills need 16.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
QV_CLMUL_TARGET std::uint32_t
FoldedRegister(std::uint32_t reg, const std::uint8_t* p, std::size_t length) {
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  length -= 64;
  __m128i k = Pair(kFold512);
  for (; length >= 64; p += 64, length -= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
  }
  k = Pair(kFold128);
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = Fold(x1, k, Load(p));

  // 128 bits to 64, then to 32 by Barrett reduction.
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
  const __m128i barrett = Pair(kBarrett);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#endif

}  // namespace

std::uint32_t Crc32Continue(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
#if defined(QV_CRC_FOLDING)
  if (kFolding && length >= 64) {
    const std::size_t folded = length & ~std::size_t{15};
    crc = ~FoldedRegister(~crc, bytes, folded);
    bytes += folded;
    length -= folded;
  }
#endif
  return TableCrc(crc, bytes, length);
}

}  // namespace qv

#if defined(_WIN32)
// The windows build links zlib statically, and zlib's own CRC would bring 8 KB of tables into the
// library for the gzip streams that the client never reads or writes (its deflate and inflate take
// the CRC only there). This definition of the same function takes its place in the link.
extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (buf == nullptr) return 0;
  return qv::Crc32Continue(static_cast<std::uint32_t>(crc), buf, len);
}
#endif
