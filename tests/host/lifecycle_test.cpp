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

// Plays the game's side of start-up, enabling and server changes, then reads the outcome from
// console text, cvars, files, the shared context and the client's state. A call to ca starts the
// client once it is enabled and the context's magic is right; lines given to cb wait in the queue
// for a later frame. The banner is printed once by start-up and once for each version command, so
// its count shows which of them ran.
constexpr char kBanner[] = "Quorvex Client (v1.034 | A0) Enabled";

TEST(StartUp, StaysIdleWhileClQuorvexIsNotOne) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "0");
  // A disabled client is not an error: each frame returns 0.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.Frame(100), 0);
  EXPECT_FALSE(h.client.life.started);
  EXPECT_FALSE(h.client.life.enabled);
  h.Line("qv_ver");
  h.Frame(16);
  // The records were not cleared, so this single line also proves that the five idle frames
  // printed nothing.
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
  EXPECT_EQ(h.client.link.playerGuid.c_str(),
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
    // The working directory belongs to the whole process, so it is put back as soon as start-up
    // has read it, before the checks and before other tests can inherit it.
    std::filesystem::current_path(before);
    EXPECT_EQ(std::string(h.Context()->clientDirectory), std::string(current) + "\\qv\\");
    EXPECT_TRUE(h.dir.Exists("qv"));
  }
}

// What the secure source is read for at start-up: one batch for the nonce, one for the key.
constexpr std::size_t kSecureBatch = 32;

std::string Batch(std::initializer_list<int> bytes) {
  std::string batch(kSecureBatch, '\0');
  std::size_t i = 0;
  for (int b : bytes) batch[i++] = static_cast<char>(b);
  return batch;
}

TEST(StartUp, SecretsComeFromTheSecureSourceInTheirShape) {
  ClientHarness h;
  h.platform.SetTick(777777);
  // Nonce: 13 % 8 gives 5 more than 8 characters; bytes of 200 and more are drawn again (100
  // codes fit twice into 0..199); code 1 would be '"' and is written 'X'; 99 is code 132.
  // Key: 0x80008000 has nothing in its two 15-bit halves and is drawn again.
  h.platform.ScriptSecureRandom(Batch({13, 200, 0, 255, 1, 101, 99, 199, 64, 65, 66, 67, 68, 69, 70, 71}) +
                                Batch({0x80, 0x00, 0x80, 0x00, 0x12, 0x34, 0xF6, 0x78}));
  h.Ca();
  ASSERT_TRUE(h.client.life.started);
  const std::string expected = {33,  'X', 'X', static_cast<char>(132), static_cast<char>(132), 'a', 'b', 'c', 'd', 'e',
                                'f', 'g', 'h'};
  EXPECT_EQ(std::string(h.client.masters.nonce.c_str()), expected);
  EXPECT_EQ(h.client.link.packetKey, 0x12347678u) << "bits 15 and 31 are cleared";
}

TEST(StartUp, SecretsOweNothingToTheTickAndTheGeneratorKeepsItsDraws) {
  // Two clients started at the same tick: the old generator gave them the same nonce and key;
  // now each has its own, and every draw of the generator after them is the same.
  ClientHarness a;
  ClientHarness b;
  a.platform.SetTick(777777);
  b.platform.SetTick(777777);
  a.Ca();
  b.Ca();
  ASSERT_TRUE(a.client.life.started && b.client.life.started);
  EXPECT_NE(std::string(a.client.masters.nonce.c_str()), b.client.masters.nonce.c_str());
  EXPECT_NE(a.client.link.packetKey, b.client.link.packetKey);
  EXPECT_EQ(a.client.random.State(), b.client.random.State());
  EXPECT_EQ(a.client.masters.contactIndex, b.client.masters.contactIndex);
  for (const ClientHarness* h : {&a, &b}) {
    const std::string nonce = h->client.masters.nonce.c_str();
    EXPECT_GE(nonce.size(), 8u);
    EXPECT_LE(nonce.size(), 15u);
    EXPECT_EQ(nonce.find('"'), std::string::npos);
    for (char c : nonce) {
      EXPECT_GE(static_cast<unsigned char>(c), 33);
      EXPECT_LE(static_cast<unsigned char>(c), 132);
    }
    EXPECT_NE(h->client.link.packetKey, 0u);
    EXPECT_EQ(h->client.link.packetKey & 0x80008000u, 0u);
  }

  // The generator still takes the key's two draws after the start-up screenshot's seed, and the
  // contact index is the draw after them, as when the key came from it.
  Random expected;
  expected.Seed(777777);
  expected.Draw();
  expected.Draw();
  EXPECT_EQ(a.client.masters.contactIndex, expected.Draw() % 4);
}

TEST(StartUp, AFailedSecureSourceFailsStartUpUntilItWorks) {
  ClientHarness h;
  h.platform.FailSecureRandom();
  for (int i = 0; i < 3; ++i) {
    const auto* failed = reinterpret_cast<const char*>(h.Ca());
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed, "QV ERROR: Client Failed to Initialize");
  }
  EXPECT_FALSE(h.client.life.started);
  EXPECT_EQ(h.game.CountPrinted("QV ERROR: No Secure Random Source"), 1) << "said once, not every frame";
  EXPECT_TRUE(h.client.masters.nonce.Empty());
  EXPECT_EQ(h.client.link.packetKey, 0u);
  EXPECT_FALSE(h.dir.Exists("qv")) << "nothing of start-up was done";

  // A source that runs dry in the middle of the secrets, or is stuck at one value (all bytes
  // 0xFF: no character code fits; all 0: no key fits), fails start-up the same way.
  h.platform.FailSecureRandom(false);
  for (const std::string& script : {Batch({3}), std::string(32 * 8, '\xFF'), std::string(32 * 8, '\0')}) {
    h.platform.ScriptSecureRandom(script);
    EXPECT_NE(h.Ca(), 0);
    EXPECT_FALSE(h.client.life.started);
  }

  h.platform.UseRealSecureRandom();
  h.Ca();
  EXPECT_TRUE(h.client.life.started);
  EXPECT_GE(h.client.masters.nonce.Length(), 8u);
  EXPECT_NE(h.client.link.packetKey, 0u);
}

TEST(StartUp, WrongMagicFailsEveryCall) {
  ClientHarness h;
  h.Context()->magic = 0x12345678;
  const auto* failed = reinterpret_cast<const char*>(h.Ca());
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(failed, "QV ERROR: Client Failed to Initialize");
  // The message shows only the low 16 bits of the wrong magic: 0x12345678 is printed as 5678.
  EXPECT_TRUE(h.game.Printed("Incompatible Game Interface (5678)"));
  const auto* fromCb = reinterpret_cast<const char*>(h.Line("qv_ver"));
  ASSERT_NE(fromCb, nullptr);
  EXPECT_STREQ(fromCb, "QV ERROR: Client Failed to Initialize");
  EXPECT_TRUE(h.game.Printed("(A) Game Interface Failure"));
  EXPECT_EQ(h.client.queue.Count(), 0) << "the event is not queued";
  EXPECT_EQ(h.game.CountPrinted("Incompatible Game Interface (5678)"), 2) << "the check repeats on every call";
  // The enabled flag is set although start-up failed, so it does not by itself mean that the
  // client has started.
  EXPECT_TRUE(h.client.life.enabled);

  // The failure is not remembered: once the magic is right, the next frame starts the client as
  // usual.
  h.Context()->magic = QV_GAME_MAGIC;
  EXPECT_EQ(h.Frame(16), 0);
  EXPECT_TRUE(h.client.life.started);
}

// The display is asked once, at the game's first frame, to make ahead what start-up's capture
// needs; not at the version query the game makes as it loads the client (its graphics are not
// started yet), and not for a call without the game's magic.
TEST(StartUp, DisplayPreparesAheadAtTheGamesFirstFrame) {
  ClientHarness h;
  h.Context()->magic = 0x12345678;
  h.Ca();
  EXPECT_EQ(h.platform.display.preparedAhead, 0);
  h.Context()->magic = QV_GAME_MAGIC;
  h.Cb(QV_CB_VERSION);
  h.Cb(QV_CB_VERSION);
  EXPECT_EQ(h.platform.display.preparedAhead, 0) << "the version query asks nothing of the display";
  EXPECT_FALSE(h.client.life.started) << "the version query does not start the client";
  EXPECT_EQ(h.platform.display.createCount, 0);
  h.Ca();
  EXPECT_TRUE(h.client.life.started);
  EXPECT_EQ(h.platform.display.preparedAhead, 1);
  h.Frame(100);
  EXPECT_EQ(h.platform.display.preparedAhead, 1);

  ClientHarness byEvent;  // a console line starts the client before any frame
  byEvent.Line("qv_Ver");
  EXPECT_TRUE(byEvent.client.life.started);
  EXPECT_EQ(byEvent.platform.display.preparedAhead, 1);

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
  // The key and the nonce come from the secure source; the generator's draws after them must
  // still match, so the attempt left out took none of its own.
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
  const auto saved = [&preparing] {
    return preparing.game.Transcript().find("Screenshot saved to") != std::string::npos;
  };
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
  // The client keeps a pointer into the game's own context rather than a copy, so the context has
  // to outlive the client's use of it.
  EXPECT_EQ(withExtension.client.life.extension, &withExtension.Context()->extension);
  EXPECT_FALSE(withExtension.game.Printed("Game Extension Not Present (A)"));
}

TEST(Lifecycle, DisableKeepsTheClientRunning) {
  ClientHarness h;
  h.Start();
  // The order of the two lines matters: the version command is handled after the disable, so the
  // second banner proves that commands still work.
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
  h.Cb(QV_CB_ENABLE);
  EXPECT_TRUE(h.client.life.enabled);
  EXPECT_STREQ(h.Context()->messagePrefix, "^5Quorvex Client");
  EXPECT_EQ(h.game.executed.back().name, "set_cl_quorvex");
  EXPECT_EQ(h.game.executed.back().arguments, "1");
  std::strcpy(h.Context()->messagePrefix, "changed");
  h.Cb(QV_CB_ENABLE);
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
  const std::uint32_t key =
      frame[4] | (frame[5] << 8) | (frame[6] << 16) | (static_cast<std::uint32_t>(frame[7]) << 24);
  EXPECT_EQ(key, h.client.link.packetKey);
  EXPECT_EQ(Text({frame.begin() + 8, frame.end()}), std::string("BM ") + h.client.link.playerGuid.c_str() + '\0');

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
  // The cvar has to go before start-up, because the version is read only once.
  h.game.RemoveCvar("version");
  h.Start();
  EXPECT_TRUE(h.game.Printed("Game Version [Unknown]"));
}

}  // namespace
}  // namespace qv
