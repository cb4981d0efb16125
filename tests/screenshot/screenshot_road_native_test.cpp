// The whole road of a screenshot, driven as the game drives the client: the player's qv_GetSs
// and a server's 'I' request are captured from the display, stamped, encoded, uploaded to the
// reference server and stored; libpng, independent of the client, decodes what arrived. Each
// road is run twice: with the fine clock standing still (every stage in one pass) and leaping
// (every step of every stage in a pass of its own); what arrives is the same.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "screenshot/screenshot_tasks.h"
#include "sim/sim_server.h"
#include "support/seeded_md5.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

struct Decoded {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const { return rgb.data() + (y * width + x) * 3; }
};

Decoded DecodePng(const std::string& file) {
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return d;
  image.format = PNG_FORMAT_RGB;
  d.width = image.width;
  d.height = image.height;
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  d.ok = png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return d;
}

class ScreenshotRoadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) h.platform.SetMicrosecondsStep(5000000);
    h.platform.SetCalendarNow(1700000000);
    h.Start();
    h.Join("10.1.2.3:27960");
    server.Attach(h.game);
    // 800 x 600 of broad colour bands: a picture that compresses, so the upload stays short.
    h.platform.display.ShowWindow(0, 0, 799, 599);
    h.platform.display.SetSurface(32, 800, 600);
    for (std::uint32_t y = 0; y < 600; ++y) {
      for (std::uint32_t x = 0; x < 800; ++x) h.platform.display.SetPixel(x, y, Colour(x, y));
    }
    h.game.ClearRecords();
  }
  static std::uint32_t Colour(std::uint32_t x, std::uint32_t y) {
    return ((x / 40) * 0x0C0000u) | ((y / 30) * 0x000C00u) | 0x55u;
  }
  // The picture's first pixel lies at the margins (10, 10) and shows the surface's pixel (x, y).
  static void ExpectPictureStartsAt(const Decoded& png, std::uint32_t left, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t c = Colour(x, y);
    const std::uint8_t* p = png.Pixel(left, 10);
    EXPECT_EQ(p[0], (c >> 16) & 0xFF);
    EXPECT_EQ(p[1], (c >> 8) & 0xFF);
    EXPECT_EQ(p[2], c & 0xFF);
  }

  // Frames until the request has taken slot 0 and the slot is free again.
  void RunUntilDone() {
    h.RunFor(300);
    for (int i = 0; i < 20000 && h.client.screenshots.tasks[0].type != 0; ++i) h.RunFor(160);
  }

  ClientHarness h;
  sim::SimServer server;
};

TEST_P(ScreenshotRoadTest, PlayersScreenshotIsSavedAndLogged) {
  h.Line("qv_GetSs");
  RunUntilDone();
  const std::string name = "qv\\scrnshot\\1114_000.png";
  ASSERT_TRUE(h.game.Printed("Screenshot saved to " + h.gameHome + "\\" + name)) << h.game.Transcript();
  EXPECT_TRUE(h.game.packets.empty()) << "the player's own is never sent";
  const std::string file = h.dir.Read(name);
  const Decoded png = DecodePng(file);
  ASSERT_TRUE(png.ok);
  // 640 x 480 at the window's centre, 10 pixels of margin around, 86 rows of text below.
  EXPECT_EQ(png.width, 660u);
  EXPECT_EQ(png.height, 586u);
  ExpectPictureStartsAt(png, 10, 80, 60);
  const std::string log = h.dir.Read("qv\\qvsslog.htm");
  EXPECT_NE(log.find("qv000000.png [22:13:20] MD5=" +
                     std::string(HexDigest(file.data(), static_cast<std::uint32_t>(file.size()), 0)) +
                     " Local Screenshot\r\n"),
            std::string::npos)
      << log;
}

TEST_P(ScreenshotRoadTest, ServerRequestIsUploadedAndItsDigestMatches) {
  h.client.settings.ssSave = 1;
  h.ServerMessage("I0 0 42 320 240 0 100 2");
  RunUntilDone();
  ASSERT_EQ(server.uploads.size(), 1u) << h.game.Transcript();
  const sim::ReceivedUpload& up = server.uploads[0];
  EXPECT_EQ(up.tag, 'A');
  EXPECT_EQ(up.name, "qv000042.png");
  EXPECT_TRUE(up.complete);
  EXPECT_TRUE(up.digestMatches);
  EXPECT_TRUE(server.uploadProblems.empty());
  for (std::size_t i = 0; i < up.chunks.size(); ++i) EXPECT_EQ(up.chunks[i], i) << "chunks in order, each once";

  const std::string file(up.data.begin(), up.data.end());
  EXPECT_EQ(h.dir.Read("qv\\scrnshot\\1114_000.png"), file) << "the saved file is the uploaded one";
  const Decoded png = DecodePng(file);
  ASSERT_TRUE(png.ok);
  // 160 x 120 sampled; the text is wider than the picture, so both side margins grow alike.
  EXPECT_EQ(png.height, 120u + 10u + 96u);
  const std::uint32_t left = (png.width - 160) / 2;
  ExpectPictureStartsAt(png, left, 0, 600 - 240);
}

INSTANTIATE_TEST_SUITE_P(, ScreenshotRoadTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "StepPerPass" : "OnePassPerStage";
});

}  // namespace
}  // namespace qv
