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
  } cases[] = {{0, QV_PRINT_ORDINARY}, {1, QV_PRINT_SET_APART}, {9, QV_PRINT_SET_APART}, {-3, QV_PRINT_ORDINARY}};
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

  const int flushes = h.platform.DiskFlushes();
  h.client.settings.logToFile = 1;
  ConsoleMessage(h.client, h.Context(), 1, "%s", "100% sure");
  ConsoleMessage(h.client, h.Context(), 0, "second %d", 2);
  EXPECT_EQ(h.platform.DiskFlushes(), flushes + 2) << "each line is committed to disk";
  EXPECT_EQ(h.dir.Read("qv\\qvcl.log"),
            "[03.05.2004 07:05:09] 100% sure\r\n"
            "[03.05.2004 07:05:09] second 2\r\n");
  EXPECT_EQ(h.game.printed.back().text, "second 2") << "the console still shows it, without a stamp";
}

TEST(ConsoleMessage, AServersTextWithLineEndsIsOneLineOfTheLog) {
  ClientHarness h;
  h.Start();
  h.Join();
  h.RunFor(200);
  h.platform.SetLocalNow(LocalTime{2004, 3, 5, 7, 5, 9});
  h.client.settings.logToFile = 1;
  h.game.ClearRecords();
  const std::string text = "hello\r\n[01.01.2004 00:00:00] forged\nline";
  h.ServerMessage("A" + text);
  h.RunFor(200);
  EXPECT_TRUE(h.game.Printed(text)) << "the console shows the text as it came: " << h.game.Transcript();
  EXPECT_EQ(h.dir.Read("qv\\qvcl.log"), "[03.05.2004 07:05:09] hello  [01.01.2004 00:00:00] forged line\r\n");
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
  const std::size_t room = 511 - h.client.life.home.Length();
  EXPECT_EQ(std::string(HomeFile(h.client, std::string(room, 'n').c_str())).size(), 511u) << "just fits";
  EXPECT_STREQ(HomeFile(h.client, std::string(room + 1, 'n').c_str()), "") << "refused, not cut";
  EXPECT_STREQ(HomeFile(h.client, std::string(1000, 'n').c_str()), "");
}

// A long game home and a long file name: the operations fail as for a file that cannot be opened,
// and no file of a cut name appears.
TEST(HomeFile, AnOperationOnAPathThatDoesNotFitWritesNothing) {
  ClientHarness h;
  // A game home of 254 characters gives a client directory of 258 ("\qv\" added).
  ASSERT_LT(h.dir.Path().size(), 250u) << "the temporary directory's path is too long for this test";
  const std::string folder(254 - h.dir.Path().size(), 'h');
  h.dir.Write(folder + "/placeholder", "");
  h.game.SetCvar("fs_homepath", h.dir.Path() + folder);
  h.Start();
  ASSERT_EQ(h.client.life.home.Length(), 258u) << h.client.life.home.c_str();

  // 258 + 254 = 512: one byte more than the buffer holds. In a folder of the client's, so that
  // the cut name (and its ".tmp") would be a name the file system takes.
  const std::string name = "dll\\" + std::string(250, 'n');
  const std::string cut = folder + "/qv/dll/" + std::string(511 - 258 - 4, 'n');
  h.Type("qv_RegNameFn " + name);
  h.Type("qv_RegNameFull alice pw1");
  EXPECT_FALSE(h.dir.Exists(cut)) << "the list was written to a file of another name";
  EXPECT_FALSE(h.dir.Exists(cut + ".tmp"));
  h.game.ClearRecords();
  h.Type("qv_WriteCfg " + name);
  EXPECT_FALSE(h.dir.Exists(cut));
  EXPECT_EQ(h.game.Transcript().find("Config File written"), std::string::npos) << h.game.Transcript();
  h.Type("qv_load " + name);
  EXPECT_TRUE(h.game.Printed("File Not Found: " + name)) << h.game.Transcript();
}

}  // namespace
}  // namespace qv
