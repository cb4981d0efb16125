/*
 * Checks that a literal held by QV_SCRAMBLED differs byte for byte from its text and that
 * PlainText restores it, then compares the draws of Random with fixed values. The scrambled
 * constants are built at compile time, and kConnect serves both scrambling tests.
 */
#include "support/scrambled_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/random.h"

namespace qv {
namespace {

constexpr auto kConnect = QV_SCRAMBLED("QV Client Connected to %s");
constexpr auto kConnectAgain = QV_SCRAMBLED("QV Client Connected to %s");
constexpr auto kEmpty = QV_SCRAMBLED("");

TEST(ScrambledTextTest, DecodesToThePlainText) {
  PlainText connect(kConnect);
  EXPECT_STREQ(connect.c_str(), "QV Client Connected to %s");
  EXPECT_EQ(std::strlen(connect), sizeof("QV Client Connected to %s") - 1);
  PlainText empty(kEmpty);
  EXPECT_STREQ(empty.c_str(), "");
}

TEST(ScrambledTextTest, StoredBytesHideThePlainText) {
  const char plain[] = "QV Client Connected to %s";
  static_assert(sizeof(kConnect.bytes) == sizeof(plain));
  // The loop runs over the terminating zero too, so even the end of the text must not show; the
  // equal sizes asserted above keep the index in range for both arrays.
  for (std::size_t i = 0; i < sizeof plain; ++i) EXPECT_NE(kConnect.bytes[i], static_cast<std::uint8_t>(plain[i])) << i;
  std::string stored(reinterpret_cast<const char*>(kConnect.bytes), sizeof kConnect.bytes);
  EXPECT_EQ(stored.find("Client"), std::string::npos);
  EXPECT_EQ(stored.find("QV"), std::string::npos);

  // The key depends on where the literal is written.
  EXPECT_NE(std::memcmp(kConnect.bytes, kConnectAgain.bytes, sizeof kConnect.bytes), 0);
  EXPECT_STREQ(PlainText(kConnectAgain).c_str(), plain);
}

TEST(RandomTest, MatchesTheClassicRuntimeSequence) {
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  Random unseeded;
  for (int value : expected) EXPECT_EQ(unseeded.Draw(), value);

  Random seeded;
  seeded.Seed(1);
  EXPECT_EQ(seeded.Draw(), 41);
  // Zero is a seed of its own: it gives 38 first, where seed 1 gives 41.
  seeded.Seed(0);
  EXPECT_EQ(seeded.Draw(), 38);
  for (int i = 0; i < 1000; ++i) {
    int v = seeded.Draw();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
  }
}

}  // namespace
}  // namespace qv
