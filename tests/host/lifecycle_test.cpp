// Start-up, enabling and disabling, and connection tracking, seen from the game.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "net/protocol.h"
#include "support/random.h"
#include "support/seeded_md5.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;
using testing::Text;

constexpr char kBanner[] = "Quorvex Client (v1.034 | A0) Enabled";

TEST(StartUp, StaysIdleWhileClQuorvexIsNotOne) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "0");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.Frame(100), 0);
  EXPECT_FALSE(h.client.life.started);
  EXPECT_FALSE(h.client.life.enabled);
  h.Line("qv_ver");
  h.Frame(16);
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"Quorvex Client is currently Disabled"});
  EXPECT_FALSE(h.dir.Exists("qv"));

  // qv_cl_Enable runs set_cl_quorvex 1; the game applies it and the next frame starts up.
  h.Line("qv_cl_Enable");
  h.Frame(16);
  EXPECT_EQ(h.game.CvarValue("cl_quorvex"), "1");
  h.Frame(16);
  EXPECT_TRUE(h.client.life.started);
  EXPECT_TRUE(h.game.Printed(kBanner));
}

TEST(StartUp, PreparesTheClientDirectoryAndTheSlots) {
  ClientHarness h;
  h.dir.Write("qv\\qvclev.log", "old");
  h.dir.Write("qv\\qvclsend.log", "old");
  h.dir.Write("qv\\keep.log", "mine");
  h.Ca();
  ASSERT_TRUE(h.client.life.started);
  const std::string home = h.gameHome + "\\qv\\";
  EXPECT_STREQ(h.Context()->clientDirectory, home.c_str());
  EXPECT_EQ(h.client.life.home.c_str(), home);
  for (const char* sub : {"qv\\scrnshot", "qv\\dll", "qv\\htm"}) EXPECT_TRUE(h.dir.Exists(sub)) << sub;
  EXPECT_FALSE(h.dir.Exists("qv\\qvclev.log"));
  EXPECT_FALSE(h.dir.Exists("qv\\qvclsend.log"));
  EXPECT_TRUE(h.dir.Exists("qv\\keep.log"));
  EXPECT_STREQ(h.Context()->messagePrefix, "^5Quorvex Client");

  ASSERT_NE(h.Context()->HexDigest, nullptr);
  EXPECT_STREQ(h.Context()->HexDigest("abc", 3, 0), "900150983CD24FB0D6963F7D28E17F72");

  const std::string identity = h.Context()->playerIdentity;
  EXPECT_EQ(h.client.life.playerGuid.c_str(),
            std::string(HexDigest(identity.data(), static_cast<std::uint32_t>(identity.size()), kPlayerGuidSeed)));
  EXPECT_EQ(h.game.CountPrinted(kBanner), 1);
}

TEST(StartUp, HomeDirectoryRules) {
  {
    ClientHarness h;  // a home path that ends in a backslash gets no second one
    const std::string withSlash = h.gameHome + "\\";
    h.game.SetCvar("fs_homepath", withSlash);
    h.Ca();
    EXPECT_EQ(std::string(h.Context()->clientDirectory), withSlash + "qv\\");
  }
  {
    ClientHarness h;  // an empty home path: the current directory (the test's own, for the run)
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(h.dir.Path());
    h.game.SetCvar("fs_homepath", "");
    char current[256];
    ASSERT_TRUE(h.platform.CurrentDirectory(current, sizeof current));
    h.Ca();
    std::filesystem::current_path(before);
    EXPECT_EQ(std::string(h.Context()->clientDirectory), std::string(current) + "\\qv\\");
    EXPECT_TRUE(h.dir.Exists("qv"));
  }
}

TEST(StartUp, RandomValuesComeFromTheTickCount) {
  ClientHarness h;
  h.platform.SetTick(777777);
  h.Ca();
  const std::string nonce = h.client.life.masterNonce.c_str();
  EXPECT_GE(nonce.size(), 8u);
  EXPECT_LE(nonce.size(), 15u);
  EXPECT_EQ(nonce.find('"'), std::string::npos);
  for (char c : nonce) EXPECT_GE(static_cast<unsigned char>(c), 33);

  // The nonce is drawn from the generator seeded with the tick; the start-up screenshot run
  // seeds it with the tick again, so the PacketKey is the first two draws of that seed.
  Random expected;
  expected.Seed(777777);
  const int length = 8 + expected.Draw() % 8;
  EXPECT_EQ(static_cast<int>(nonce.size()), length);
  std::string predicted(static_cast<std::size_t>(length), ' ');
  for (int i = length - 1; i >= 0; --i) {
    int c = 33 + expected.Draw() % 100;
    predicted[static_cast<std::size_t>(i)] = static_cast<char>(c == '"' ? 'X' : c);
  }
  EXPECT_EQ(nonce, predicted);
  expected.Seed(777777);
  const std::uint32_t low = static_cast<std::uint32_t>(expected.Draw());
  const std::uint32_t high = static_cast<std::uint32_t>(expected.Draw());
  EXPECT_EQ(h.client.link.packetKey, (high << 16) | low);
  EXPECT_EQ(h.client.link.packetKey & 0x80008000u, 0u);
}

TEST(StartUp, WrongMagicFailsEveryCall) {
  ClientHarness h;
  h.Context()->magic = 0x12345678;
  const auto* failed = reinterpret_cast<const char*>(h.Ca());
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(failed, "QV ERROR: Client Failed to Initialize");
  EXPECT_TRUE(h.game.Printed("Incompatible Game Interface (5678)"));
  const auto* fromCb = reinterpret_cast<const char*>(h.Line("qv_ver"));
  ASSERT_NE(fromCb, nullptr);
  EXPECT_STREQ(fromCb, "QV ERROR: Client Failed to Initialize");
  EXPECT_TRUE(h.game.Printed("(A) Game Interface Failure"));
  EXPECT_EQ(h.client.queue.Count(), 0) << "the event is not queued";
  EXPECT_EQ(h.game.CountPrinted("Incompatible Game Interface (5678)"), 2) << "the check repeats on every call";
  EXPECT_TRUE(h.client.life.enabled);

  h.Context()->magic = QV_GAME_MAGIC;
  EXPECT_EQ(h.Frame(16), 0);
  EXPECT_TRUE(h.client.life.started);
}

// The display is asked once, at the game's first call (the version query as it loads the client),
// to make ahead what start-up's capture needs; a call without the game's magic does not ask.
TEST(StartUp, DisplayPreparesAheadAtTheGamesFirstCall) {
  ClientHarness h;
  h.Context()->magic = 0x12345678;
  h.Cb(17);
  EXPECT_EQ(h.platform.display.preparedAhead, 0);
  h.Context()->magic = QV_GAME_MAGIC;
  h.Cb(17);
  h.Cb(17);
  EXPECT_EQ(h.platform.display.preparedAhead, 1);
  EXPECT_FALSE(h.client.life.started) << "the version query does not start the client";
  EXPECT_EQ(h.platform.display.createCount, 0);
  h.Ca();
  EXPECT_TRUE(h.client.life.started);
  h.Frame(100);
  EXPECT_EQ(h.platform.display.preparedAhead, 1);

  ClientHarness first;  // a frame first
  first.Ca();
  EXPECT_EQ(first.platform.display.preparedAhead, 1);
  EXPECT_TRUE(first.client.life.started);
}

// A game whose first call is ca gives the display no time to make its object ahead: start-up's
// capture is then left out instead of waiting for it, and start-up leaves what it leaves after
// the attempt, down to the draws of the generator the attempt seeds (the PacketKey, the nonce,
// the first master); the first capture afterwards takes the display over as usual.
TEST(StartUp, CaptureIsLeftOutWhileTheDisplayIsStillPreparing) {
  ClientHarness waited, preparing;
  for (ClientHarness* h : {&waited, &preparing}) {
    h->platform.SetTick(777000);
    h->platform.display.ShowWindow(0, 0, 639, 479);
    h->platform.display.SetSurface(32, 640, 480);
    h->platform.display.Fill(0x336699);
  }
  preparing.platform.display.stillPreparing = true;
  waited.Ca();
  preparing.Ca();
  ASSERT_TRUE(waited.client.life.started && preparing.client.life.started);
  EXPECT_EQ(waited.platform.display.createCount, 1);
  EXPECT_EQ(preparing.platform.display.createCount, 0) << "nothing waited for";
  EXPECT_EQ(waited.client.link.packetKey, preparing.client.link.packetKey);
  EXPECT_EQ(waited.client.life.masterNonce.c_str(), std::string(preparing.client.life.masterNonce.c_str()));
  EXPECT_EQ(waited.client.masters.contactIndex, preparing.client.masters.contactIndex);
  EXPECT_EQ(waited.client.random.Draw(), preparing.client.random.Draw());
  EXPECT_EQ(waited.client.screenshots.tasks[0].type, 0);
  EXPECT_EQ(preparing.client.screenshots.tasks[0].type, 0);
  EXPECT_EQ(preparing.platform.LiveBlocks(), waited.platform.LiveBlocks()) << "the attempt's image is gone";

  // A screenshot asked for meanwhile waits for the display to be ready before it begins.
  preparing.Line("qv_GetSs");
  for (int i = 0; i < 10; ++i) preparing.Frame(70);
  EXPECT_EQ(preparing.platform.display.createCount, 0);
  EXPECT_EQ(preparing.client.screenshots.tasks[0].type, 1);
  preparing.platform.display.stillPreparing = false;
  const auto saved = [&preparing] { return preparing.game.Transcript().find("Screenshot saved to") != std::string::npos; };
  for (int i = 0; i < 40 && !saved(); ++i) preparing.Frame(70);
  EXPECT_TRUE(saved());
  EXPECT_EQ(preparing.platform.display.createCount, 1);
}

TEST(StartUp, MissingExtensionIsReportedOnce) {
  ClientHarness h;
  h.game.SetExtensionPresent(false);
  h.Start();
  EXPECT_EQ(h.game.CountPrinted("Game Extension Not Present (A)"), 1);
  EXPECT_EQ(h.client.life.extension, nullptr);

  ClientHarness withExtension;
  withExtension.Start();
  EXPECT_EQ(withExtension.client.life.extension, &withExtension.Context()->extension);
  EXPECT_FALSE(withExtension.game.Printed("Game Extension Not Present (A)"));
}

TEST(Lifecycle, DisableKeepsTheClientRunning) {
  ClientHarness h;
  h.Start();
  h.Line("qv_cl_Disable");
  h.Line("qv_Ver");
  h.RunFor(200);
  EXPECT_EQ(h.game.CvarValue("cl_quorvex"), "0");
  EXPECT_TRUE(h.game.Printed("The Quorvex Client will be disabled the NEXT TIME upon startup."));
  EXPECT_EQ(h.game.CountPrinted(kBanner), 2) << "still enabled until the game restarts";
}

TEST(Lifecycle, EnableEventLoadsTheDefaultConfigurationOnce) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "0");
  h.Ca();
  std::strcpy(h.Context()->messagePrefix, "changed");
  h.Cb(117);
  EXPECT_TRUE(h.client.life.enabled);
  EXPECT_STREQ(h.Context()->messagePrefix, "^5Quorvex Client");
  EXPECT_EQ(h.game.executed.back().name, "set_cl_quorvex");
  EXPECT_EQ(h.game.executed.back().arguments, "1");
  std::strcpy(h.Context()->messagePrefix, "changed");
  h.Cb(117);
  EXPECT_STREQ(h.Context()->messagePrefix, "changed") << "already enabled: no second load";
}

TEST(TrackConnection, ServerChangesAndTheAnnouncement) {
  ClientHarness h;
  h.Start();
  EXPECT_EQ(h.game.CountPrinted("QV Client Not Connected to a Server"), 1) << "the first address counts as a change";
  EXPECT_EQ(h.game.CountPrinted("Game Version [SimGame 1.00 linux-x86]"), 1);
  EXPECT_FALSE(h.client.life.connected);

  h.game.ClearRecords();
  h.Join("10.1.2.3:27960");
  EXPECT_TRUE(h.client.life.connected);
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"QV Client Connected to 10.1.2.3:27960"});
  ASSERT_EQ(h.game.packets.size(), 1u);
  const auto frame = h.LastPacket();
  ASSERT_EQ(frame.size(), 8u + 36u);
  EXPECT_EQ(Text({frame.begin(), frame.begin() + 4}), "QV_P");
  const std::uint32_t key = frame[4] | (frame[5] << 8) | (frame[6] << 16) | (static_cast<std::uint32_t>(frame[7]) << 24);
  EXPECT_EQ(key, h.client.link.packetKey);
  EXPECT_EQ(Text({frame.begin() + 8, frame.end()}), std::string("BM ") + h.client.life.playerGuid.c_str() + '\0');

  // Same address: nothing. Same address in other letters: a change (but still connected).
  h.game.ClearRecords();
  h.RunFor(100);
  EXPECT_TRUE(h.game.printed.empty());
  h.game.JoinServer("NONE");
  h.Frame(16);
  EXPECT_FALSE(h.client.life.connected) << "the not-on-a-server text is compared without case";
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"QV Client Not Connected to a Server"});
  h.game.JoinServer("none");
  h.Frame(16);
  EXPECT_EQ(h.game.CountPrinted("QV Client Not Connected to a Server"), 2) << "the remembered address is exact";
  EXPECT_EQ(h.game.CountPrinted("Game Version [SimGame 1.00 linux-x86]"), 0) << "read once";
}

TEST(TrackConnection, GameVersionFallsBack) {
  ClientHarness h;
  h.game.RemoveCvar("version");
  h.Start();
  EXPECT_TRUE(h.game.Printed("Game Version [Unknown]"));
}

}  // namespace
}  // namespace qv
