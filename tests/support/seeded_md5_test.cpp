// With seed 0 the digest is plain MD5: the RFC 1321 test suite, on every build.
#include "support/seeded_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

TEST(SeededMd5, SeedZeroGivesTheRfc1321TestSuiteDigests) {
  struct Case {
    const char* message;
    const char* hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(HexDigest(c.message, static_cast<std::uint32_t>(std::strlen(c.message)), 0), c.hex)
        << '"' << c.message << '"';
  }
}

// The hexadecimal parsers read what HexDigest writes, and lower-case digits too; they refuse a
// text with any other character and stop at it, so a short text is never read past its NUL.
TEST(SeededMd5, DigestTextsParseBackInEitherCase) {
  const Md5Digest digest = SeededMD5("abc", 3, 0);
  Md5Digest parsed{};
  ASSERT_TRUE(DigestFromHex(HexDigest("abc", 3, 0), &parsed));
  EXPECT_EQ(std::memcmp(parsed.bytes, digest.bytes, 16), 0);
  ASSERT_TRUE(DigestFromHex("900150983cd24fb0d6963f7d28e17f72", &parsed));
  EXPECT_EQ(std::memcmp(parsed.bytes, digest.bytes, 16), 0);

  for (const char* text :
       {"900150983CD24FB0D6963F7D28E17F7G", "90015098 CD24FB0D6963F7D28E17F72", "-00150983CD24FB0D6963F7D28E17F72"}) {
    EXPECT_FALSE(DigestFromHex(text, &parsed)) << text;
  }
  // Held in a buffer of exactly its own size, so that reading past the NUL is caught by ASan.
  const std::vector<char> shortText{'9', '0', '0', '1', '\0'};
  EXPECT_FALSE(DigestFromHex(shortText.data(), &parsed));
  const std::vector<char> oddText{'9', '0', '0', '\0'};
  std::uint8_t two[2];
  EXPECT_FALSE(BytesFromHex(oddText.data(), 2, two));
}

// The digest taken in steps of any size is the one of a single call, for lengths around the
// block and padding boundaries and seeds 0 and not 0.
TEST(SeededMd5, StepsGiveTheDigestOfOneCall) {
  std::vector<std::uint8_t> bytes(70000);
  std::uint32_t state = 3;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((state = state * 214013u + 2531011u) >> 16);
  for (const std::uint32_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 4097u, 70000u}) {
    for (const std::uint32_t seed : {0u, 0x3D91F0A7u}) {
      for (const std::uint32_t step : {1u, 64u, 100u, 65536u}) {
        SeededMD5Steps steps;
        steps.Start(seed);
        int calls = 0;
        while (!steps.Step(bytes.data(), length, step)) ++calls;
        EXPECT_LE(calls, static_cast<int>(length / 64)) << "every step takes at least one block";
        const Md5Digest stepped = steps.Finish(bytes.data(), length);
        const Md5Digest whole = SeededMD5(bytes.data(), length, seed);
        EXPECT_EQ(std::memcmp(stepped.bytes, whole.bytes, 16), 0) << length << " bytes, steps of " << step;
      }
    }
  }
}

}  // namespace
}  // namespace qv
