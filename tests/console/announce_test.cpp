// Announce: the notice prefix stands in for the message prefix while a notice prints, and a
// broadcast notice reaches the game's extension command when there is one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/announce.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

// What the print callback works with: context is read during a print, and prefixes collects
// copies, since the prefix is put back afterwards.
struct PrefixAtPrint {
  GameContext* context;
  std::vector<std::string> prefixes;
};

void RecordPrefix(void* user, const char*, int) {
  // user is taken to be the harness's observer pointer, so observer must point to a PrefixAtPrint
  // while this callback is set.
  auto* seen = static_cast<PrefixAtPrint*>(user);
  seen->prefixes.emplace_back(seen->context->messagePrefix);
}

TEST(Announce, PrintsUnderTheNoticePrefixAndPutsThePlayersBack) {
  ClientHarness h;
  h.Start();
  h.Line("qv_MsgPrefix ^2Mine");
  h.RunFor(200);
  ASSERT_STREQ(h.Context()->messagePrefix, "^2Mine");
  h.game.ClearRecords();
  PrefixAtPrint seen{h.Context(), {}};
  h.game.onPrint = &RecordPrefix;
  h.game.observer = &seen;

  Announce(h.client, h.Context(), "Something %s happened", false);
  h.game.onPrint = nullptr;
  ASSERT_EQ(h.game.printed.size(), 1u);
  EXPECT_EQ(h.game.printed[0].text, "^3Something %s happened") << "the text is an argument, not a format";
  EXPECT_EQ(h.game.printed[0].flags, QV_PRINT_SET_APART);
  EXPECT_EQ(seen.prefixes, std::vector<std::string>{"^1Quorvex Notice"});
  EXPECT_STREQ(h.Context()->messagePrefix, "^2Mine");
  EXPECT_TRUE(h.game.extensionCommands.empty()) << "no broadcast";
}

TEST(Announce, BroadcastGoesThroughTheExtensionCommand) {
  ClientHarness h;
  h.Start();
  h.game.ClearRecords();
  // With true the text goes out twice: as a say command under the notice prefix, and on the local
  // console.
  Announce(h.client, h.Context(), "Player is cheating", true);
  ASSERT_EQ(h.game.extensionCommands.size(), 1u);
  EXPECT_EQ(h.game.extensionCommands[0].name, "cmd");
  EXPECT_EQ(h.game.extensionCommands[0].arguments, "say ^1Quorvex Notice: Player is cheating");
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"^3Player is cheating"});
}

TEST(Announce, NoBroadcastWithoutTheExtension) {
  ClientHarness h;
  // Has to come before Start, when the client looks for the extension; the later true must not
  // bring the broadcast back.
  h.game.SetExtensionPresent(false);
  h.Start();
  h.game.SetExtensionPresent(true);  // too late: the client decided at start-up
  h.game.ClearRecords();
  Announce(h.client, h.Context(), "text", true);
  EXPECT_TRUE(h.game.extensionCommands.empty());
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"^3text"});
}

}  // namespace
}  // namespace qv
