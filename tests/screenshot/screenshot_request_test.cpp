// The server's screenshot request ('I') filling the five task slots, qv_GetSs, and the upload
// restart packet ('O').
#include <gtest/gtest.h>

#include <string>

#include "screenshot/screenshot_tasks.h"
#include "support/random.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

class ScreenshotRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    h.game.ClearRecords();
  }
  void Request(std::string body) {
    HandleScreenshotRequest(h.client, h.Context(), ServerMessage{body.data(), static_cast<std::int32_t>(body.size())});
  }
  // An 'O' body as the dispatcher hands it on: a writable copy with its NUL.
  void Restart(std::string body) {
    HandleUploadRestart(h.client, h.Context(), ServerMessage{body.data(), static_cast<std::int32_t>(body.size())});
  }
  ScreenshotTask& Slot(int i) { return h.client.screenshots.tasks[i]; }
  ClientHarness h;
};

TEST_F(ScreenshotRequestTest, WindowDelayAndText) {
  // The delay is two draws of the generator modulo the window.
  Random predicted;
  predicted.Seed(h.client.random.State());
  const std::uint32_t first = static_cast<std::uint32_t>(predicted.Draw());
  const std::uint32_t second = static_cast<std::uint32_t>(predicted.Draw());
  Request("30 12345 42 rest of text");
  EXPECT_EQ(Slot(0).type, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(Slot(0).delay), ((second * 65536u) | first) % 30000u);
  EXPECT_STREQ(Slot(0).text, "12345 42 rest of text");
  EXPECT_EQ(Slot(0).startTime, h.platform.TickCount());

  Request("0");
  EXPECT_EQ(Slot(1).delay, 0);
  EXPECT_STREQ(Slot(1).text, "");
  Request(" 30 x");
  Request("");
  EXPECT_EQ(Slot(2).type, 0) << "a body that starts with a blank, or an empty one, is ignored";

  Request("5 " + std::string(400, 't'));
  EXPECT_EQ(std::string(Slot(2).text), std::string(255, 't'));
  Request("4294967 x");  // the window wraps as a 32-bit product; no trap
  Request("9 y");
  EXPECT_EQ(Slot(4).type, 1);
  const ScreenshotTask before = Slot(4);
  Request("9 sixth");
  for (int i = 0; i < 5; ++i) EXPECT_NE(std::string(Slot(i).text), "sixth");
  EXPECT_EQ(Slot(4).delay, before.delay);
}

TEST_F(ScreenshotRequestTest, PlayerScreenshotWorksAtOnce) {
  h.Line("qv_GetSs");
  h.Frame(16);
  EXPECT_EQ(Slot(0).type, 1);
  EXPECT_EQ(Slot(0).delay, 0);
  EXPECT_EQ(h.client.scheduler.lastRun, 0u) << "the next frame works at once";
}

TEST_F(ScreenshotRequestTest, UploadRestart) {
  Slot(0).upload.tag = 'a';
  Slot(1).upload.tag = 'b';
  Slot(2).upload.tag = 'a';
  Slot(0).upload.nextChunk = 7;
  Slot(2).upload.nextChunk = 9;
  char dash[] = "PNGa-";
  Restart(dash);
  EXPECT_EQ(Slot(0).upload.nextChunk, 0u);
  EXPECT_EQ(Slot(2).upload.nextChunk, 0u);
  EXPECT_EQ(Slot(0).restartCount, 1);
  EXPECT_EQ(Slot(1).restartCount, 0);

  for (int i = 2; i <= 25; ++i) {
    std::string body = "PNGa" + std::to_string(i);
    Restart(body);
  }
  EXPECT_EQ(Slot(0).restartCount, 25);
  EXPECT_EQ(Slot(0).upload.nextChunk, 19u) << "from the twentieth restart on, the value stays";

  for (const char* bad : {"png a-", "PN", "", "XPNGa1"}) {
    std::string body = bad;
    Restart(body);
    EXPECT_TRUE(h.game.Printed(std::string("Invalid Restart Packet: ") + bad)) << bad;
  }
  char tagless[] = "PNG";
  Restart(tagless);
  EXPECT_EQ(Slot(3).restartCount, 0) << "no tag: no upload matches (untagged slots hold tag 0)";
}

TEST_F(ScreenshotRequestTest, ThroughThePacketPath) {
  h.ServerMessage("I0 abc");
  h.Frame(16);
  h.RunFor(200);
  EXPECT_EQ(Slot(0).type, 1);
  EXPECT_STREQ(Slot(0).text, "abc");
}

}  // namespace
}  // namespace qv
