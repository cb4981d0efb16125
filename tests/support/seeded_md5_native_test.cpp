// SeededMD5 against OpenSSL's MD5 (seed 0) and against a slow, byte-at-a-time reference of the
// seeded algorithm written independently here (non-zero seeds), plus the two text forms.
#include "support/seeded_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// The classic update/final formulation: every byte goes through the 64-byte block buffer, the
// 64-bit bit count is kept as two words, and the sine constants, shifts and message-word order are
// derived rather than tabulated, so that it shares nothing with the implementation under test.
// The multipliers are repeated literally: they are fixed by the servers, not by the header.
class ReferenceMd5 {
 public:
  explicit ReferenceMd5(std::uint32_t seed) {
    static const std::uint32_t kMultipliers[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};
    static const std::uint32_t kInitial[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    // The arithmetic is unsigned and wraps at 32 bits. Seed 0 leaves the standard initial state,
    // which makes this class plain MD5 and lets it be compared with OpenSSL.
    for (int i = 0; i < 4; ++i) state_[i] = kInitial[i] + seed * kMultipliers[i];
  }

  // May be called repeatedly with pieces of any size: bytes that do not fill a block stay in
  // block_ until a later call completes it.
  void Update(const std::uint8_t* input, std::uint32_t length) {
    // The count is in bits, so shifting by 3 gives bytes, and the low six bits of that are the
    // fill position in block_.
    std::uint32_t index = (count_[0] >> 3) & 0x3F;
    count_[0] += length << 3;
    // A sum smaller than what was added means the low word wrapped, so one is carried into the
    // high word. The next line adds the top three bits of length, which the shift by 3 pushed out.
    if (count_[0] < (length << 3)) ++count_[1];
    count_[1] += length >> 29;
    for (std::uint32_t i = 0; i < length; ++i) {
      block_[index++] = input[i];
      if (index == 64) {
        Transform();
        index = 0;
      }
    }
  }

  // Ends the message by sending the padding and the length through Update, so it changes the state
  // and can be called only once per object.
  Md5Digest Final() {
    // Saved before padding, because Update counts the padding bytes too and the digest needs the
    // length of the message alone.
    const std::uint32_t bits[2] = {count_[0], count_[1]};
    std::uint8_t padding[64] = {0x80};
    const std::uint32_t index = (count_[0] >> 3) & 0x3F;
    // Pads until 56 bytes of a block are filled, leaving eight for the length. An index of 55
    // takes one byte; 56 takes 64 and runs into another block, which is the most the padding array
    // must supply.
    Update(padding, index < 56 ? 56 - index : 120 - index);
    std::uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<std::uint8_t>(bits[i / 4] >> (8 * (i % 4)));
    Update(lengthBytes, 8);
    Md5Digest digest;
    for (int i = 0; i < 16; ++i) digest.bytes[i] = static_cast<std::uint8_t>(state_[i / 4] >> (8 * (i % 4)));
    return digest;
  }

 private:
  void Transform() {
    static const int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
      x[i] = block_[4 * i] | (block_[4 * i + 1] << 8) | (block_[4 * i + 2] << 16) |
             (static_cast<std::uint32_t>(block_[4 * i + 3]) << 24);
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      switch (i / 16) {
        case 0:
          f = (b & c) | (~b & d);
          g = i;
          break;
        case 1:
          f = (b & d) | (c & ~d);
          g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          g = (7 * i) % 16;
          break;
      }
      const auto k = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
      const std::uint32_t sum = a + f + k + x[g];
      const int s = kShifts[i / 16][i % 4];
      a = d;
      d = c;
      c = b;
      b = b + ((sum << s) | (sum >> (32 - s)));
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
  }

  std::uint32_t state_[4];
  std::uint32_t count_[2] = {0, 0};
  std::uint8_t block_[64] = {};
};

Md5Digest Reference(const std::uint8_t* data, std::uint32_t length, std::uint32_t seed) {
  ReferenceMd5 md5(seed);
  md5.Update(data, length);
  return md5.Final();
}

std::string Hex(const Md5Digest& digest) {
  std::string text;
  for (std::uint8_t byte : digest.bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

std::string OpenSslHex(const std::uint8_t* data, std::size_t length) {
  Md5Digest digest;
  unsigned int size = 0;
  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  EXPECT_EQ(EVP_Digest(data, length, digest.bytes, &size, EVP_md5(), nullptr), 1);
  EXPECT_EQ(size, 16u);
  return Hex(digest);
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failure can be repeated.
std::vector<std::uint8_t> RandomBytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Seeds used by the client's own callers, and edge values.
constexpr std::uint32_t kNonZeroSeeds[] = {1, 0x5E6A2C4Bu, 0x3D91F0A7u, 0x61C88647u, 0x80000000u, 0xFFFFFFFFu};

// Every length up to 200 crosses each padding boundary (55/56, 63/64/65, 119/120, 127/128) at least
// once; the input starts at each of four alignments because whole blocks are read in place.
TEST(SeededMd5Native, SeedZeroEqualsOpenSslForEveryLengthAndAlignment) {
  // The longest message, 200 bytes at offset 3, ends at byte 203, within the 204.
  const std::vector<std::uint8_t> bytes = RandomBytes(204, 7);
  for (std::uint32_t length = 0; length <= 200; ++length) {
    for (std::uint32_t offset = 0; offset < 4; ++offset) {
      const std::uint8_t* data = bytes.data() + offset;
      ASSERT_EQ(Hex(SeededMD5(data, length, 0)), OpenSslHex(data, length))
          << "length " << length << " offset " << offset;
    }
  }
}

TEST(SeededMd5Native, SeedZeroEqualsOpenSslForMegabyteBuffers) {
  // The lengths leave 0, 17 and 63 bytes after the last whole block, so the padding is tried with
  // an empty tail, a short one and one that needs a further block.
  for (std::uint32_t length : {1u << 20, 3u * 1024 * 1024 + 17, 5u * 1024 * 1024 - 1}) {
    const std::vector<std::uint8_t> bytes = RandomBytes(length, length);
    EXPECT_EQ(Hex(SeededMD5(bytes.data(), length, 0)), OpenSslHex(bytes.data(), length)) << length;
  }
}

TEST(SeededMd5Native, NullDataWithZeroLengthIsTheEmptyMessage) {
  EXPECT_STREQ(HexDigest(nullptr, 0, 0), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(SeededMd5Native, ReferenceAgreesWithOpenSslAtSeedZero) {
  // Guards the reference itself before it is trusted for the seeded cases.
  const std::vector<std::uint8_t> bytes = RandomBytes(300, 11);
  for (std::uint32_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    EXPECT_EQ(Hex(Reference(bytes.data(), length, 0)), OpenSslHex(bytes.data(), length)) << length;
  }
}

TEST(SeededMd5Native, NonZeroSeedsMatchTheReference) {
  const std::vector<std::uint8_t> bytes = RandomBytes(4096 + 3, 13);
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t length = 0; length <= 200; ++length) lengths.push_back(length);
  lengths.push_back(4096);
  for (std::uint32_t seed : kNonZeroSeeds) {
    for (std::uint32_t length : lengths) {
      // The start varies with the length, covering offsets 0 to 3 without another loop; length
      // 4096 starts at 0, within the three spare bytes.
      const std::uint8_t* data = bytes.data() + (length % 4);
      ASSERT_EQ(Hex(SeededMD5(data, length, seed)), Hex(Reference(data, length, seed)))
          << "seed " << seed << " length " << length;
    }
  }
}

TEST(SeededMd5Native, NonZeroSeedChangesEveryDigestIncludingTheEmptyMessage) {
  const std::vector<std::uint8_t> bytes = RandomBytes(200, 17);
  for (std::uint32_t length = 0; length <= 200; ++length) {
    const std::string plain = Hex(SeededMD5(bytes.data(), length, 0));
    for (std::uint32_t seed : kNonZeroSeeds) {
      EXPECT_NE(Hex(SeededMD5(bytes.data(), length, seed)), plain) << "seed " << seed << " length " << length;
    }
  }
}

TEST(SeededMd5Native, HexByteIsTwoUpperCaseDigits) {
  EXPECT_STREQ(HexByte(0x0A), "0A");
  EXPECT_STREQ(HexByte(0xFF), "FF");
  for (int value = 0; value < 256; ++value) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", value);
    ASSERT_STREQ(HexByte(static_cast<std::uint8_t>(value)), expected);
  }
}

TEST(SeededMd5Native, HexDigestReusesOneBufferAndReplacesItsText) {
  const std::vector<std::uint8_t> bytes = RandomBytes(100, 19);
  const char* first = HexDigest(bytes.data(), 100, 0x3D91F0A7u);
  // Copied now because the next HexDigest call overwrites the text that first points to.
  const std::string firstText = first;
  EXPECT_EQ(firstText, Hex(SeededMD5(bytes.data(), 100, 0x3D91F0A7u)));
  EXPECT_EQ(std::strlen(first), 32u);

  const char* second = HexDigest("abc", 3, 0);
  // Compares the pointers, not the texts: a caller that keeps the earlier pointer sees the new
  // digest through it.
  EXPECT_EQ(second, first);
  EXPECT_STREQ(second, "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
}  // namespace qv
