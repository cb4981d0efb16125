// Console messages, their flags and the client log.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

TEST(ConsoleMessage, FlagsFollowTheLevel) {
  struct Case {
    int level, flags;
  } cases[] = {{0, 5}, {1, 7}, {9, 7}, {-3, 5}};
  for (const Case& c : cases) {
    ClientHarness h;
    EXPECT_EQ(ConsoleMessage(h.client, h.Context(), c.level, "level %d", c.level), 1);
    ASSERT_EQ(h.game.printed.size(), 1u);
    EXPECT_EQ(h.game.printed[0].flags, c.flags) << c.level;
    EXPECT_EQ(h.game.printed[0].text, "level " + std::to_string(c.level));
  }
}

TEST(ConsoleMessage, LongFormatsAreShownAsTheyStand) {
  ClientHarness h;
  std::string format(2998, 'f');
  format += "%s";
  ConsoleMessage(h.client, h.Context(), 0, format.c_str(), "never");
  ASSERT_EQ(h.game.printed.size(), 1u);
  EXPECT_EQ(h.game.printed[0].text, format);

  // A message whose expansion would pass 4096 characters is cut there.
  const std::string big(6000, 'x');
  ConsoleMessage(h.client, h.Context(), 0, "%s", big.c_str());
  EXPECT_EQ(h.game.printed[1].text, big.substr(0, 4096));

  std::string huge(5000, 'y');
  ConsoleMessage(h.client, h.Context(), 0, huge.c_str(), "unused");
  EXPECT_EQ(h.game.printed[2].text, huge.substr(0, 4096));
}

TEST(ConsoleMessage, ClientLogWhenAskedFor) {
  ClientHarness h;
  h.Start();
  h.platform.SetLocalNow(LocalTime{2004, 3, 5, 7, 5, 9});
  ConsoleMessage(h.client, h.Context(), 0, "not logged");
  EXPECT_FALSE(h.dir.Exists("qv\\qvcl.log"));

  h.client.settings.logToFile = 1;
  ConsoleMessage(h.client, h.Context(), 1, "%s", "100% sure");
  ConsoleMessage(h.client, h.Context(), 0, "second %d", 2);
  EXPECT_EQ(h.dir.Read("qv\\qvcl.log"),
            "[03.05.2004 07:05:09] 100% sure\r\n"
            "[03.05.2004 07:05:09] second 2\r\n");
  EXPECT_EQ(h.game.printed.back().text, "second 2") << "the console still shows it, without a stamp";
}

TEST(ConsoleMessage, LogBeforeStartUpGoesToTheCurrentDirectory) {
  ClientHarness h;
  h.client.settings.logToFile = 1;
  EXPECT_STREQ(HomeFile(h.client, "qvcl.log"), "qvcl.log");
}

TEST(HomeFile, SharedBufferAndLongNames) {
  ClientHarness h;
  h.Ca();
  const char* first = HomeFile(h.client, "a.cfg");
  const char* second = HomeFile(h.client, "b.cfg");
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(second), h.client.life.home.c_str() + std::string("b.cfg"));
  const std::string longName(1000, 'n');
  EXPECT_EQ(std::string(HomeFile(h.client, longName.c_str())).size(), 511u) << "cut to the 512-byte buffer";
}

}  // namespace
}  // namespace qv
