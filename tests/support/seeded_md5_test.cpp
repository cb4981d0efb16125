// With seed 0 the digest is plain MD5: the RFC 1321 test suite, on every build.
#include "support/seeded_md5.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
}  // namespace qv
