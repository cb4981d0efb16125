// The way out of a finished screenshot: the paced upload with its tags and restarts, the
// remote-log datagram, the log page and the saved files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/work_budget.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_store.h"
#include "screenshot/screenshot_tasks.h"
#include "sim/remote_log_receiver.h"
#include "sim/sim_server.h"
#include "support/seeded_md5.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

constexpr std::int64_t kCaptureTime = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr char kServer[] = "10.1.2.3:27960";

class ScreenshotStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.platform.SetCalendarNow(kCaptureTime);
    h.game.SetCvar("name", "Zed");
    h.Start();
    h.Join(kServer);
    h.game.SetServerInfo("sv_hostname", "Test Arena");
    server.Attach(h.game);
    h.game.ClearRecords();
  }
  void TearDown() override {
    for (ScreenshotTask& t : h.client.screenshots.tasks) {
      ReleaseScreenImage(h.client.platform, t.image);
      t.image = nullptr;
    }
  }

  // A task at the upload stage whose image holds a "PNG file" of size bytes. text empty: the
  // player's own.
  ScreenshotTask& Task(int slot, std::uint32_t size, const char* text = "1 42", std::int32_t requestNumber = 42) {
    ScreenshotTask& t = h.client.screenshots.tasks[slot];
    t = ScreenshotTask{};
    CopyText(t.text, sizeof t.text, text);
    t.type = 3;
    t.requestNumber = requestNumber;
    t.captureTime = static_cast<std::uint32_t>(kCaptureTime);
    t.image = NewScreenImage(h.client.platform);
    t.image->canvas = static_cast<std::uint8_t*>(h.client.platform.Allocate(size == 0 ? 1 : size));
    t.image->canvasCapacity = size;
    t.image->pngSize = size;
    for (std::uint32_t i = 0; i < size; ++i) t.image->canvas[i] = static_cast<std::uint8_t>(i * 7 + slot);
    return t;
  }
  std::string File(const ScreenshotTask& t) const {
    return std::string(reinterpret_cast<const char*>(t.image->canvas), t.image->pngSize);
  }
  static std::string Hex(const std::string& bytes) {
    return HexDigest(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
  }
  void Upload(ScreenshotTask& t, std::uint32_t now) {
    WorkBudget budget(h.platform, kDefaultFrameBudgetMicroseconds);
    UploadScreenshot(h.client, h.Context(), t, now, budget);
  }
  void Store(ScreenshotTask& t) {
    WorkBudget budget(h.platform, kDefaultFrameBudgetMicroseconds);
    StoreScreenshot(h.client, h.Context(), t, budget);
  }
  void Restart(const std::string& body) {
    std::string copy = body;
    HandleUploadRestart(h.client, h.Context(), ServerMessage{copy.data(), static_cast<std::int32_t>(copy.size())});
  }
  std::string Log() { return h.dir.Read("qv\\qvsslog.htm"); }

  ClientHarness h;
  sim::SimServer server;
};

TEST_F(ScreenshotStoreTest, UploadIsAnnouncedThenPacedOneChunkAt500Ms) {
  ScreenshotTask& t = Task(0, 2500);
  const std::uint32_t t0 = 5000;
  Upload(t, t0);
  std::vector<std::string> sent = server.TakeMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "G2500 " + Hex(File(t)) + " Aqv000042.png" + std::string(1, '\0'));
  EXPECT_EQ(sent[1].substr(0, 4), std::string("H\0\0A", 4));
  EXPECT_EQ(sent[1].size(), 4u + 1024u);

  Upload(t, t0 + 499);
  EXPECT_TRUE(server.TakeMessages().empty()) << "no two chunks within 500 ms";
  Upload(t, t0 + 500);
  Upload(t, t0 + 700);
  Upload(t, t0 + 5000);
  sent = server.TakeMessages();
  ASSERT_EQ(sent.size(), 2u) << "one chunk per call, however long the wait";
  EXPECT_EQ(sent[0].substr(0, 4), std::string("H\0\1A", 4));
  EXPECT_EQ(sent[1].substr(0, 4), std::string("H\0\2A", 4));
  EXPECT_EQ(sent[1].size(), 4u + 452u);
  EXPECT_EQ(t.type, 3) << "the stage ends on the call after the last chunk";

  Upload(t, t0 + 5500);
  EXPECT_TRUE(server.TakeMessages().empty());
  EXPECT_EQ(t.type, 4);
  const sim::ReceivedUpload* got = server.Upload('A');
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->complete && got->digestMatches);
  EXPECT_EQ(std::string(got->data.begin(), got->data.end()), File(t));
  EXPECT_TRUE(server.uploadProblems.empty());
}

TEST_F(ScreenshotStoreTest, TagsGoRoundTheAlphabetAndReannouncementKeepsTheTag) {
  std::string tags;
  for (int i = 0; i < 27; ++i) {
    ScreenshotUpload u;
    CopyText(u.fileName, sizeof u.fileName, "qv000001.png");
    AnnounceUpload(h.client, h.Context(), u);
    tags += static_cast<char>(u.tag);
    AnnounceUpload(h.client, h.Context(), u);
    EXPECT_EQ(u.tag, tags.back());
  }
  EXPECT_EQ(tags, "ABCDEFGHIJKLMNOPQRSTUVWXYZA");
}

TEST_F(ScreenshotStoreTest, RestartPacketsResendFromTheirChunk) {
  ScreenshotTask& t = Task(1, 3 * 1024 + 10);
  std::uint32_t now = 10000;
  for (int i = 0; i < 4; ++i, now += 500) Upload(t, now);
  server.TakeMessages();
  ASSERT_EQ(t.upload.nextChunk, 4u);

  Restart("PNGA1");  // resend from chunk 1
  Upload(t, now);
  Upload(t, now += 500);
  std::vector<std::string> sent = server.TakeMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].substr(0, 4), std::string("H\0\1A", 4));
  EXPECT_EQ(sent[1].substr(0, 4), std::string("H\0\2A", 4));

  Restart("PNGZ-");  // another tag: nothing changes
  EXPECT_EQ(t.upload.nextChunk, 3u);
  EXPECT_EQ(t.restartCount, 1);

  Restart("PNGA-");  // from the start: announced again, same tag, fresh digest of the same file
  Upload(t, now += 500);
  sent = server.TakeMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "G3082 " + Hex(File(t)) + " Aqv000042.png" + std::string(1, '\0'));
  EXPECT_EQ(sent[1].substr(0, 4), std::string("H\0\0A", 4));
  for (int i = 0; i < 4; ++i) Upload(t, now += 500);
  EXPECT_EQ(t.type, 4);
  EXPECT_TRUE(server.Upload('A')->digestMatches);
  EXPECT_EQ(server.Upload('A')->announcements, 2);
}

TEST_F(ScreenshotStoreTest, RestartBeyondTheEndCompletesAtTheNextCall) {
  // 4194304 x 1024 is 2^32: the chunk offset must not wrap back to the start of the file.
  for (const char* body : {"PNGA4", "PNGA4194304", "PNGA4294967295"}) {
    ScreenshotTask& t = Task(0, 3000);
    Upload(t, 1000);
    server.TakeMessages();
    Restart(body);
    Upload(t, 1600);
    EXPECT_TRUE(server.TakeMessages().empty()) << body;
    EXPECT_EQ(t.type, 4) << body;
    ReleaseScreenImage(h.client.platform, t.image);
    t = ScreenshotTask{};
    h.client.screenshots.tagCounter = 0;
  }
}

TEST_F(ScreenshotStoreTest, PlayersOwnScreenshotIsNeverSent) {
  ScreenshotTask& t = Task(0, 2000, "", 0);
  Upload(t, 1000);
  EXPECT_EQ(t.type, 4);
  EXPECT_TRUE(h.game.packets.empty());
  EXPECT_EQ(t.upload.tag, 0);
}

// The player's own file is digested, then logged and created, then written, each while the pass's
// budget lasts: with one step per pass, the pass that finishes the digest leaves the log, the page
// and the file to the next, and that one leaves the writing to the one after; with a clock that
// stands still all of it is one pass.
TEST_F(ScreenshotStoreTest, StoreStepsWaitForTheNextPassOnceTheBudgetIsSpent) {
  const std::uint32_t size = 200000;  // four digest steps, one write step
  h.platform.SetMicrosecondsStep(5000000);
  ScreenshotTask& t = Task(0, size, "", 0);
  t.type = 4;
  int passes = 0;
  while (t.digestState != 2 && passes < 10) {
    Store(t);
    ++passes;
  }
  EXPECT_EQ(passes, 4);
  EXPECT_EQ(Log(), "") << "the digest's last pass leaves the log line";
  EXPECT_EQ(t.storeFile, nullptr);
  Store(t);
  EXPECT_NE(Log().find(Hex(File(t))), std::string::npos) << Log();
  ASSERT_NE(t.storeFile, nullptr) << "created, not yet written";
  EXPECT_EQ(t.storeWritten, 0u);
  EXPECT_EQ(t.type, 4);
  Store(t);
  EXPECT_EQ(t.type, 99);
  EXPECT_EQ(h.dir.Read("qv\\scrnshot\\1114_000.png"), File(t));

  h.platform.MicrosecondsFollowTick();
  ScreenshotTask& again = Task(1, size, "", 0);
  again.type = 4;
  Store(again);
  EXPECT_EQ(again.type, 99) << "a clock that stands still: one pass";
  EXPECT_EQ(h.dir.Read("qv\\scrnshot\\1114_001.png"), File(again));
}

class RemoteLogTest : public ScreenshotStoreTest {
 protected:
  void SetUp() override {
    ScreenshotStoreTest::SetUp();
    for (const char* line : {"qv_LogUser alice", "qv_LogPw secret", "qv_LogAddr 127.0.0.9", "qv_LogPort 27999"}) {
      h.Line(line);
    }
    h.RunFor(300);
    h.game.ClearRecords();
    server.TakeMessages();
  }
  // Runs one upload of a 1500-byte file to its end; returns the drain counter's growth on the
  // completing call.
  int UploadToTheEnd(ScreenshotTask& t) {
    Upload(t, 1000);
    Upload(t, 1500);
    const int before = h.client.scheduler.sentThisDrain;
    Upload(t, 2000);
    return h.client.scheduler.sentThisDrain - before;
  }
};

TEST_F(RemoteLogTest, DatagramLayoutAndItsDecoding) {
  h.game.SetPlayerIdentity("PlayerIdentity-7Q2x");
  ScreenshotTask& t = Task(0, 1500);
  EXPECT_EQ(UploadToTheEnd(t), 1) << "the datagram counts towards the drain's limit";
  ASSERT_EQ(h.game.datagrams.size(), 1u);
  const sim::Datagram& d = h.game.datagrams[0];
  EXPECT_EQ(d.address, "127.0.0.9");
  EXPECT_EQ(d.port, 27999);

  const std::string hex = Hex(File(t));
  const std::string text = "alice KRLCalice QVSIG22:13 \"Zed\" (7Q2x) Server=" + std::string(kServer) +
                           " Test Arena 000042.png (1500 bytes) " + hex;
  ASSERT_EQ(d.bytes.size(), text.size() + 1);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.begin() + 10), std::string("alice\0KRLC", 10));
  const Md5Digest key = SeededMD5("secret", 6, 0x3D91F0A7u);
  std::string plain = text + '\0';
  plain[5] = '\0';
  plain[15] = '\0';
  for (std::size_t i = 10; i < plain.size(); ++i) {
    const std::size_t k = ((i - 10) % 6) % 16;
    EXPECT_EQ(d.bytes[i], static_cast<std::uint8_t>(plain[i] ^ key.bytes[k])) << "byte " << i;
  }

  sim::RemoteLogReceiver receiver;
  receiver.AddUser("alice", "secret");
  sim::RemoteLogEntry e;
  ASSERT_TRUE(receiver.Decode(d.bytes.data(), d.bytes.size(), &e));
  EXPECT_EQ(e.time, "22:13");
  EXPECT_EQ(e.playerName, "Zed");
  EXPECT_EQ(e.identity, "7Q2x");
  EXPECT_EQ(e.server, kServer);
  EXPECT_EQ(e.hostname, "Test Arena");
  EXPECT_EQ(e.requestNumber, "000042");
  EXPECT_EQ(e.size, 1500u);
  EXPECT_EQ(e.digest, hex);
  sim::RemoteLogReceiver stranger;
  stranger.AddUser("alice", "wrong");
  EXPECT_FALSE(stranger.Decode(d.bytes.data(), d.bytes.size(), &e));
}

TEST_F(RemoteLogTest, ShortIdentityShowsQuestionMarks) {
  h.game.SetPlayerIdentity("abc");
  ScreenshotTask& t = Task(0, 1500);
  UploadToTheEnd(t);
  ASSERT_EQ(h.game.datagrams.size(), 1u);
  sim::RemoteLogReceiver receiver;
  receiver.AddUser("alice", "secret");
  sim::RemoteLogEntry e;
  ASSERT_TRUE(receiver.Decode(h.game.datagrams[0].bytes.data(), h.game.datagrams[0].bytes.size(), &e));
  EXPECT_EQ(e.identity, "????");
}

TEST_F(RemoteLogTest, NothingIsSentUnlessEveryPartIsConfigured) {
  h.Line("qv_LogUser \"\"");
  h.RunFor(200);
  ScreenshotTask& t = Task(0, 1500);
  EXPECT_EQ(UploadToTheEnd(t), 0);
  EXPECT_EQ(t.type, 4);
  EXPECT_TRUE(h.game.datagrams.empty());
}

// ---- storing ----

struct StoreCase {
  const char* name;
  bool own;
  int ssLog;
  int ssSave;
  const char* logLine;  // expected log content with <HEX> for the digest; null: no log
  bool saved;
};

class StoreCases : public ScreenshotStoreTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreCases, LogLinesAndFiles) {
  const StoreCase& c = GetParam();
  h.client.settings.ssLog = c.ssLog;
  h.client.settings.ssSave = c.ssSave;
  ScreenshotTask& t = c.own ? Task(0, 777, "", 0) : Task(0, 777);
  t.type = 4;
  const std::string file = File(t);
  if (!c.own) {
    const Md5Digest d = SeededMD5(file.data(), 777, 0);  // stage 3 left it there
    std::memcpy(t.upload.digest, d.bytes, 16);
  }
  Store(t);
  EXPECT_EQ(t.type, 99);

  if (c.logLine == nullptr) {
    EXPECT_FALSE(h.dir.Exists("qv\\qvsslog.htm"));
  } else {
    std::string expected = c.logLine;
    expected.replace(expected.find("<HEX>"), 5, Hex(file));
    EXPECT_EQ(Log(), expected);
  }
  const std::string png = "qv\\scrnshot\\1114_000.png";
  EXPECT_EQ(h.dir.Exists(png), c.saved);
  if (c.saved) {
    EXPECT_EQ(h.dir.Read(png), file);
    EXPECT_EQ(h.dir.Read("qv\\scrnshot\\1114_000.htm"), "<p> <img src=1114_000.png>\r\n");
    EXPECT_TRUE(h.game.Printed("Screenshot saved to " + h.gameHome + "\\qv\\scrnshot\\1114_000.png"))
        << h.game.Transcript();
  } else {
    EXPECT_FALSE(h.dir.Exists("qv\\scrnshot\\1114_000.htm"));
    EXPECT_TRUE(h.game.printed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    , StoreCases,
    ::testing::Values(
        StoreCase{"PlayersOwnAlwaysLoggedAndSaved", true, 0, 0,
                  "<p> <a href=scrnshot\\1114_000.htm target=_blank>scrnshot\\1114_000.png</a> qv000000.png "
                  "[22:13:20] MD5=<HEX> Local Screenshot\r\n",
                  true},
        StoreCase{"ServersOnlyUploaded", false, 0, 0, nullptr, false},
        StoreCase{"ServersLoggedNotSaved", false, 1, 0,
                  "<p> 1114 (Not Saved) qv000042.png [22:13:20] MD5=<HEX> 10.1.2.3:27960 Test Arena\r\n", false},
        StoreCase{"ServersLoggedAndSaved", false, 1, 1,
                  "<p> <a href=scrnshot\\1114_000.htm target=_blank>scrnshot\\1114_000.png</a> qv000042.png "
                  "[22:13:20] MD5=<HEX> 10.1.2.3:27960 Test Arena\r\n",
                  true},
        StoreCase{"ServersSavedNotLogged", false, 0, 1, nullptr, true}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenshotStoreTest, TheServersNamesStayTextOnTheirLineOfThePage) {
  h.client.settings.ssLog = 1;
  h.client.settings.ssSave = 0;
  h.game.SetServerInfo("sv_hostname", "<script>alert('x')</script> A&B \"1\"\r\n<p> forged");
  ScreenshotTask& t = Task(0, 100);
  Store(t);
  const std::string log = Log();
  EXPECT_EQ(log.find('<', 1), std::string::npos) << log;
  EXPECT_NE(
      log.find(
          " 10.1.2.3:27960 &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; A&amp;B &quot;1&quot;  &lt;p&gt; forged\r\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line";
  ReleaseScreenImage(h.client.platform, t.image);
  t.image = nullptr;

  // The longest name, every character an entity, still ends its line.
  h.game.SetServerInfo("sv_hostname", std::string(300, '<'));
  ScreenshotTask& u = Task(0, 100);
  Store(u);
  const std::string second = Log().substr(log.size());
  EXPECT_NE(second.find("&lt;&lt;&lt;\r\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("\r\n"), second.size() - 2);
}

TEST_F(ScreenshotStoreTest, TheThousandAndFirstFileReusesSequenceZero) {
  h.client.settings.ssLog = 0;
  h.client.settings.ssSave = 0;
  h.dir.Write("qv\\scrnshot\\1114_000.png", "older picture");
  for (int i = 0; i < 1000; ++i) {
    ScreenshotTask& t = Task(0, 16);
    Store(t);
    ReleaseScreenImage(h.client.platform, t.image);
    t.image = nullptr;
  }
  EXPECT_FALSE(h.dir.Exists("qv\\qvsslog.htm"));
  ScreenshotTask& own = Task(0, 64, "", 0);
  Store(own);
  EXPECT_EQ(h.dir.Read("qv\\scrnshot\\1114_000.png"), File(own));
  EXPECT_NE(Log().find("scrnshot\\1114_000.png</a>"), std::string::npos) << Log();
  EXPECT_EQ(h.client.screenshots.fileCounter, 1001u);
}

TEST_F(ScreenshotStoreTest, UncreatableFileIsReportedAfterTheLogLine) {
  // A file where the folder should be: neither the page nor the picture can be created.
  ASSERT_TRUE(std::filesystem::remove(h.HomePath("scrnshot")));
  h.dir.Write("qv\\scrnshot", "not a folder");
  ScreenshotTask& t = Task(0, 100, "", 0);
  Store(t);
  EXPECT_EQ(t.type, 99);
  EXPECT_TRUE(h.game.Printed("ERROR Creating Screenshot file " + h.gameHome + "\\qv\\scrnshot\\1114_000.png"))
      << h.game.Transcript();
  EXPECT_NE(Log().find("Local Screenshot\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
