// SeededMD5: whole 64-byte blocks are transformed straight from the caller's buffer; only the
// tail (fewer than 64 bytes) is copied, into one or two padding blocks on the stack. This gives the
// same digest as the classic update/final formulation, which buffers every byte first.
#include "support/seeded_md5.h"

#include <cstring>

namespace qv {
namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kLengthOffset = 56;  // where the bit count starts in the last block

struct ChainingWords {
  std::uint32_t a, b, c, d;
};

// s must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
// The steps below pass 4 to 23.
inline std::uint32_t RotateLeft(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Compiles to one load on little-endian targets and stays correct on any other.
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
  // Widened before shifting: a byte promotes to int, and p[3] << 24 could otherwise reach the sign
  // bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The four auxiliary functions, arranged so that b (the word finished by the previous step) enters
// last and the rest can be computed ahead of it. In G the two terms never share a set bit, so they
// are added separately instead of or-ed.
#define QV_MD5_STEP_F(a, b, c, d, x, k, s)      \
  a += (x) + (k) + ((d) ^ ((b) & ((c) ^ (d)))); \
  a = RotateLeft(a, s) + (b)
#define QV_MD5_STEP_G(a, b, c, d, x, k, s) \
  a += (x) + (k) + ((c) & ~(d));           \
  a += (b) & (d);                          \
  a = RotateLeft(a, s) + (b)
#define QV_MD5_STEP_H(a, b, c, d, x, k, s) \
  a += (x) + (k) + ((b) ^ ((c) ^ (d)));    \
  a = RotateLeft(a, s) + (b)
#define QV_MD5_STEP_I(a, b, c, d, x, k, s) \
  a += (x) + (k) + ((c) ^ ((b) | ~(d)));   \
  a = RotateLeft(a, s) + (b)

// REQUIRES: p holds blockCount × 64 readable bytes (any alignment).
void TransformBlocks(ChainingWords& words, const std::uint8_t* p, std::size_t blockCount) {
  // The chain runs in locals and goes back to words once, after the last block. With blockCount 0
  // words keeps its value and p is not read, so a null p is accepted then.
  std::uint32_t a = words.a, b = words.b, c = words.c, d = words.d;
  for (; blockCount != 0; --blockCount, p += kBlockSize) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    // The argument order turns by one place per step: the word just finished is passed as b to the
    // next step, and after four steps the names are back where they began. Swapping two lines
    // therefore changes the digest.
    QV_MD5_STEP_F(a, b, c, d, x[0], 0xD76AA478u, 7);
    QV_MD5_STEP_F(d, a, b, c, x[1], 0xE8C7B756u, 12);
    QV_MD5_STEP_F(c, d, a, b, x[2], 0x242070DBu, 17);
    QV_MD5_STEP_F(b, c, d, a, x[3], 0xC1BDCEEEu, 22);
    QV_MD5_STEP_F(a, b, c, d, x[4], 0xF57C0FAFu, 7);
    QV_MD5_STEP_F(d, a, b, c, x[5], 0x4787C62Au, 12);
    QV_MD5_STEP_F(c, d, a, b, x[6], 0xA8304613u, 17);
    QV_MD5_STEP_F(b, c, d, a, x[7], 0xFD469501u, 22);
    QV_MD5_STEP_F(a, b, c, d, x[8], 0x698098D8u, 7);
    QV_MD5_STEP_F(d, a, b, c, x[9], 0x8B44F7AFu, 12);
    QV_MD5_STEP_F(c, d, a, b, x[10], 0xFFFF5BB1u, 17);
    QV_MD5_STEP_F(b, c, d, a, x[11], 0x895CD7BEu, 22);
    QV_MD5_STEP_F(a, b, c, d, x[12], 0x6B901122u, 7);
    QV_MD5_STEP_F(d, a, b, c, x[13], 0xFD987193u, 12);
    QV_MD5_STEP_F(c, d, a, b, x[14], 0xA679438Eu, 17);
    QV_MD5_STEP_F(b, c, d, a, x[15], 0x49B40821u, 22);

    // From here the message words are taken in a different order per round. Step i, counted from
    // 0, uses x[(5i + 1) mod 16]: 1, 6, 11, then 16 mod 16 = 0.
    QV_MD5_STEP_G(a, b, c, d, x[1], 0xF61E2562u, 5);
    QV_MD5_STEP_G(d, a, b, c, x[6], 0xC040B340u, 9);
    QV_MD5_STEP_G(c, d, a, b, x[11], 0x265E5A51u, 14);
    QV_MD5_STEP_G(b, c, d, a, x[0], 0xE9B6C7AAu, 20);
    QV_MD5_STEP_G(a, b, c, d, x[5], 0xD62F105Du, 5);
    QV_MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
    QV_MD5_STEP_G(c, d, a, b, x[15], 0xD8A1E681u, 14);
    QV_MD5_STEP_G(b, c, d, a, x[4], 0xE7D3FBC8u, 20);
    QV_MD5_STEP_G(a, b, c, d, x[9], 0x21E1CDE6u, 5);
    QV_MD5_STEP_G(d, a, b, c, x[14], 0xC33707D6u, 9);
    QV_MD5_STEP_G(c, d, a, b, x[3], 0xF4D50D87u, 14);
    QV_MD5_STEP_G(b, c, d, a, x[8], 0x455A14EDu, 20);
    QV_MD5_STEP_G(a, b, c, d, x[13], 0xA9E3E905u, 5);
    QV_MD5_STEP_G(d, a, b, c, x[2], 0xFCEFA3F8u, 9);
    QV_MD5_STEP_G(c, d, a, b, x[7], 0x676F02D9u, 14);
    QV_MD5_STEP_G(b, c, d, a, x[12], 0x8D2A4C8Au, 20);

    // Step i uses x[(3i + 5) mod 16]: 5, 8, 11, 14, then 17 mod 16 = 1.
    QV_MD5_STEP_H(a, b, c, d, x[5], 0xFFFA3942u, 4);
    QV_MD5_STEP_H(d, a, b, c, x[8], 0x8771F681u, 11);
    QV_MD5_STEP_H(c, d, a, b, x[11], 0x6D9D6122u, 16);
    QV_MD5_STEP_H(b, c, d, a, x[14], 0xFDE5380Cu, 23);
    QV_MD5_STEP_H(a, b, c, d, x[1], 0xA4BEEA44u, 4);
    QV_MD5_STEP_H(d, a, b, c, x[4], 0x4BDECFA9u, 11);
    QV_MD5_STEP_H(c, d, a, b, x[7], 0xF6BB4B60u, 16);
    QV_MD5_STEP_H(b, c, d, a, x[10], 0xBEBFBC70u, 23);
    QV_MD5_STEP_H(a, b, c, d, x[13], 0x289B7EC6u, 4);
    QV_MD5_STEP_H(d, a, b, c, x[0], 0xEAA127FAu, 11);
    QV_MD5_STEP_H(c, d, a, b, x[3], 0xD4EF3085u, 16);
    QV_MD5_STEP_H(b, c, d, a, x[6], 0x04881D05u, 23);
    QV_MD5_STEP_H(a, b, c, d, x[9], 0xD9D4D039u, 4);
    QV_MD5_STEP_H(d, a, b, c, x[12], 0xE6DB99E5u, 11);
    QV_MD5_STEP_H(c, d, a, b, x[15], 0x1FA27CF8u, 16);
    QV_MD5_STEP_H(b, c, d, a, x[2], 0xC4AC5665u, 23);

    // Step i uses x[7i mod 16]: 0, 7, 14, then 21 mod 16 = 5.
    QV_MD5_STEP_I(a, b, c, d, x[0], 0xF4292244u, 6);
    QV_MD5_STEP_I(d, a, b, c, x[7], 0x432AFF97u, 10);
    QV_MD5_STEP_I(c, d, a, b, x[14], 0xAB9423A7u, 15);
    QV_MD5_STEP_I(b, c, d, a, x[5], 0xFC93A039u, 21);
    QV_MD5_STEP_I(a, b, c, d, x[12], 0x655B59C3u, 6);
    QV_MD5_STEP_I(d, a, b, c, x[3], 0x8F0CCC92u, 10);
    QV_MD5_STEP_I(c, d, a, b, x[10], 0xFFEFF47Du, 15);
    QV_MD5_STEP_I(b, c, d, a, x[1], 0x85845DD1u, 21);
    QV_MD5_STEP_I(a, b, c, d, x[8], 0x6FA87E4Fu, 6);
    QV_MD5_STEP_I(d, a, b, c, x[15], 0xFE2CE6E0u, 10);
    QV_MD5_STEP_I(c, d, a, b, x[6], 0xA3014314u, 15);
    QV_MD5_STEP_I(b, c, d, a, x[13], 0x4E0811A1u, 21);
    QV_MD5_STEP_I(a, b, c, d, x[4], 0xF7537E82u, 6);
    QV_MD5_STEP_I(d, a, b, c, x[11], 0xBD3AF235u, 10);
    QV_MD5_STEP_I(c, d, a, b, x[2], 0x2AD7D2BBu, 15);
    QV_MD5_STEP_I(b, c, d, a, x[9], 0xEB86D391u, 21);

    // Adding the words the block started with, modulo 2^32, is what keeps the 64 steps from being
    // run backwards; the sums are also the start of the next block.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  words.a = a;
  words.b = b;
  words.c = c;
  words.d = d;
}

#undef QV_MD5_STEP_F
#undef QV_MD5_STEP_G
#undef QV_MD5_STEP_H
#undef QV_MD5_STEP_I

// HexByte writes here, and so does HexDigest through DigestHex, so a pointer kept from HexByte
// shows other digits after one of them has run.
char hexByteText[3];
char hexDigestText[33];

}  // namespace

namespace {

// The sums wrap modulo 2^32: seed 1 turns the first word into 0x67452301 + 0x9E3779B1 =
// 0x057C9CB2, the carry out of bit 31 being dropped.
ChainingWords StartWords(std::uint32_t seed) {
  return {0x67452301u + seed * kMd5SeedMultipliers[0], 0xEFCDAB89u + seed * kMd5SeedMultipliers[1],
          0x98BADCFEu + seed * kMd5SeedMultipliers[2], 0x10325476u + seed * kMd5SeedMultipliers[3]};
}

// The tail after the whole blocks, the 0x80 marker, zeros, and the message length in bits (64-bit,
// low word first); from 56 tail bytes on the length no longer fits and the padding takes a second
// block.
Md5Digest FinishWords(ChainingWords words, const std::uint8_t* bytes, std::uint32_t length) {
  // words must already cover exactly these whole blocks. Just the tail is read from bytes here,
  // yet length has to be the full message length because the bit count comes from it.
  const std::size_t wholeBlocks = length / kBlockSize;
  const std::size_t tailLength = length % kBlockSize;
  std::uint8_t last[2 * kBlockSize] = {};
  // The test keeps a null bytes with length 0 away from memcpy, where a null source is undefined
  // even for a zero size.
  if (tailLength != 0) std::memcpy(last, bytes + wholeBlocks * kBlockSize, tailLength);
  last[tailLength] = 0x80;
  // The marker takes one byte and the length eight: a tail of 55 gives 55 + 1 + 8 = 64 and fits, a
  // tail of 56 gives 65 and does not.
  const std::size_t lastBlocks = tailLength < kLengthOffset ? 1 : 2;
  // Widened before the multiplication: a length of 0x20000000 is 2^32 bits, which would wrap to 0
  // in 32 bits.
  const std::uint64_t bitCount = static_cast<std::uint64_t>(length) * 8;
  std::uint8_t* lengthField = last + (lastBlocks - 1) * kBlockSize + kLengthOffset;
  StoreLE32(lengthField, static_cast<std::uint32_t>(bitCount));
  StoreLE32(lengthField + 4, static_cast<std::uint32_t>(bitCount >> 32));
  TransformBlocks(words, last, lastBlocks);

  Md5Digest digest;
  StoreLE32(digest.bytes, words.a);
  StoreLE32(digest.bytes + 4, words.b);
  StoreLE32(digest.bytes + 8, words.c);
  StoreLE32(digest.bytes + 12, words.d);
  return digest;
}

}  // namespace

Md5Digest SeededMD5(const void* data, std::uint32_t length, std::uint32_t seed) {
  ChainingWords words = StartWords(seed);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  TransformBlocks(words, bytes, length / kBlockSize);
  return FinishWords(words, bytes, length);
}

void SeededMD5Steps::Start(std::uint32_t seed) {
  const ChainingWords w = StartWords(seed);
  words[0] = w.a;
  words[1] = w.b;
  words[2] = w.c;
  words[3] = w.d;
  done = 0;
}

// length must stay the same between calls, since done is compared with the whole blocks counted
// from it. With length 200 and maxBytes 100, whole is 192 and one block is taken per call; the
// third call returns true and leaves 8 bytes for Finish.
bool SeededMD5Steps::Step(const void* data, std::uint32_t length, std::uint32_t maxBytes) {
  constexpr auto kBlock = static_cast<std::uint32_t>(kBlockSize);
  const std::uint32_t whole = length / kBlock * kBlock;
  if (done >= whole) return true;
  std::uint32_t blocks = (whole - done) / kBlock;
  // At least one block, so a maxBytes below 64, even 0, still moves done forward and a caller's
  // loop ends.
  const std::uint32_t most = maxBytes / kBlock > 0 ? maxBytes / kBlock : 1;
  if (blocks > most) blocks = most;
  ChainingWords w{words[0], words[1], words[2], words[3]};
  TransformBlocks(w, static_cast<const std::uint8_t*>(data) + done, blocks);
  words[0] = w.a;
  words[1] = w.b;
  words[2] = w.c;
  words[3] = w.d;
  done += blocks * kBlock;
  return done >= whole;
}

// Works on a copy of words, so the state is unchanged and a second call gives the same digest.
Md5Digest SeededMD5Steps::Finish(const void* data, std::uint32_t length) const {
  return FinishWords(ChainingWords{words[0], words[1], words[2], words[3]}, static_cast<const std::uint8_t*>(data),
                     length);
}

DigestHex::DigestHex(const std::uint8_t* digest) {
  for (int i = 0; i < 16; ++i) {
    // pair points into the buffer HexByte reuses, so both characters are copied before the next
    // turn of the loop.
    const char* pair = HexByte(digest[i]);
    text[2 * i] = pair[0];
    text[2 * i + 1] = pair[1];
  }
  text[32] = '\0';
}

const char* HexDigest(const void* data, std::uint32_t length, std::uint32_t seed) {
  const Md5Digest digest = SeededMD5(data, length, seed);
  std::memcpy(hexDigestText, DigestHex(digest.bytes).text, sizeof hexDigestText);
  return hexDigestText;
}

const char* HexByte(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  hexByteText[0] = kDigits[byte >> 4];
  hexByteText[1] = kDigits[byte & 0x0F];
  hexByteText[2] = '\0';
  return hexByteText;
}

bool BytesFromHex(const char* text, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = high < 0 ? -1 : HexDigitValue(text[2 * i + 1]);
    if (low < 0) return false;
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

bool DigestFromHex(const char* text, Md5Digest* digest) {
  return BytesFromHex(text, sizeof digest->bytes, digest->bytes);
}

}  // namespace qv
