// What a screenshot takes from the screen is the part of the request that can lie on it: the
// take's buffers hold the rectangle cut to the window and the surface (or to the game's screen),
// however large the request, while the picture that leaves the client is the one the request
// describes. The table runs each request through the whole road (capture, stamp, PNG, store and,
// for the server's, the upload) and compares the file with the one this client made before its
// take was sized to the screen; a second test bounds the take's buffers for the largest request.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "screenshot/screen_capture.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "sim/sim_server.h"
#include "support/seeded_md5.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;
using testing::FakeDisplay;

constexpr std::uint32_t kSurfaceWidth = 200;
constexpr std::uint32_t kSurfaceHeight = 150;
constexpr std::int32_t kScreenWidth = 160;
constexpr std::int32_t kScreenHeight = 120;

enum class Way { kSurface, kReadBack, kNotOurs, kHidden, kNoReadBackFunction, kNoScreen };

struct TakeCase {
  const char* name;
  Way way;
  bool player;                            // qv_SsOptions and qv_GetSs; else the server's 'I'
  const char* request;                    // w h x y rate
  std::int32_t left, top, right, bottom;  // the window's normal-position rectangle
  std::uint32_t bitsPerPixel;
  const char* digest;  // of the stored PNG as the client made it before
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

// Windows on a 200 x 150 surface: inside it, over each edge, off it (a solid take: the game's
// read-back follows), and larger than it; the game's 160 x 120 screen for the read-back way.
const TakeCase kCases[] = {
    {"SurfaceInside", Way::kSurface, false, "64 48 30 70 1", 20, 10, 179, 139, 32, "058ADA17502228D7EA26EA37A0AE54BC"},
    {"SurfaceOverLeftEdge", Way::kSurface, true, "100 80 0 50 1", -50, 10, 149, 139, 32,
     "0CE040094681857A19DCB8968A733C9C"},
    {"SurfaceOverRightEdge", Way::kSurface, true, "100 80 100 50 2", 120, 10, 319, 139, 32,
     "C42032A53E3ABE84018AE6AE431E1C4B"},
    {"SurfaceOverTopEdge", Way::kSurface, true, "100 80 50 0 1", 20, -60, 179, 99, 24,
     "16F29495586E01411AF1E1D0A990CCBB"},
    {"SurfaceOverBottomEdge", Way::kSurface, false, "100 80 50 100 4", 20, 100, 179, 259, 32,
     "39658721422820E12171D9699EFE3F70"},
    {"SurfaceOverCorner16Bit", Way::kSurface, true, "64 48 100 100 1", 150, 120, 309, 249, 16,
     "E47BD70B6CDBDED7D198428D124FA5BC"},
    {"SurfaceOverCorner8BitPalette", Way::kSurface, true, "120 100 0 0 2", -30, -30, 169, 129, 8,
     "D0D91E2E7F60FAA1A40B6162C5A1FE43"},
    {"SurfaceOff", Way::kSurface, true, "100 80 50 50 1", 300, 200, 459, 359, 32, "266D2A1765B1AC50B39F1C9C80844AD6"},
    {"SurfaceWindowLargerThanScreen", Way::kSurface, true, "16384 16384 50 50 1", -10, -10, 309, 249, 32,
     "3F397E8F88CAC4B2D9C0688048FF8E2F"},
    {"SurfaceServerLargest", Way::kSurface, false, "16384 16384 50 50 4", -10, -10, 309, 249, 32,
     "F19F7DE71CF27BB0CCCFEC232651D7AE"},
    {"ReadBackInside", Way::kReadBack, true, "64 48 20 80 1", 0, 0, 199, 149, 32, "2BA00410E77CF401201C05B2DD172AE5"},
    {"ReadBackLargerThanScreen", Way::kReadBack, true, "16384 16384 50 50 1", 0, 0, 199, 149, 32,
     "0D1FE52D0C69AF86EF7A4D55CFF527E4"},
    {"ReadBackServerLargest", Way::kReadBack, false, "16384 16384 0 100 2", 0, 0, 199, 149, 32,
     "1C7AAC4547DEC38B516A67C88847CC14"},
    {"ReadBackWithoutFunction", Way::kNoReadBackFunction, true, "1000 800 50 50 1", 0, 0, 199, 149, 32,
     "65A14BE383BAB5005BD2DC48DBC78E86"},
    {"ReadBackWithoutScreen", Way::kNoScreen, true, "1000 800 50 50 2", 0, 0, 199, 149, 32,
     "4830A563F8222774A20603677D7BAD09"},
    {"NotInFront", Way::kNotOurs, true, "1000 800 50 50 1", 0, 0, 199, 149, 32, "4A5E3493CE3FD5EAB9D38541D92EFB95"},
    {"WindowHidden", Way::kHidden, false, "640 480 50 50 1", 0, 0, 199, 149, 32, "5AAD0BF6968751998B44D8EB5D5028FD"},
};

class ScreenshotTakeSizeTest : public ::testing::TestWithParam<TakeCase> {
 protected:
  void SetUp() override {
    h.platform.SetCalendarNow(1700000000);
    h.Start();
    h.Join("10.1.2.3:27960");
    server.Attach(h.game);
    h.game.SetScreenSize(kScreenWidth, kScreenHeight);
    std::vector<std::uint8_t>& screen = h.game.Screen();
    for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<std::uint8_t>(i * 7 / 5 + i / 480);
  }
  void Show(const TakeCase& c) {
    FakeDisplay& d = h.platform.display;
    d.ShowWindow(c.left, c.top, c.right, c.bottom);
    d.SetSurface(c.bitsPerPixel, kSurfaceWidth, kSurfaceHeight);
    for (std::uint32_t y = 0; y < kSurfaceHeight; ++y) {
      for (std::uint32_t x = 0; x < kSurfaceWidth; ++x) d.SetPixel(x, y, (x * 0x050301u + y * 0x010305u) | 1);
    }
    std::vector<PaletteColor> palette(256);
    for (int i = 0; i < 256; ++i) {
      palette[i] = {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3),
                    static_cast<std::uint8_t>(40 + i / 2)};
    }
    d.SetSurfacePalette(palette);  // entry 0 is not black: parts off the surface show it
  }
  void RunUntilDone() {
    h.RunFor(300);
    for (int i = 0; i < 20000 && h.client.screenshots.tasks[0].type != 0; ++i) h.RunFor(160);
  }

  ClientHarness h;
  sim::SimServer server;
};

TEST_P(ScreenshotTakeSizeTest, PictureIsTheOneTheRequestDescribes) {
  const TakeCase& c = GetParam();
  Show(c);
  FakeDisplay& d = h.platform.display;
  switch (c.way) {
    case Way::kSurface:
      break;
    case Way::kReadBack:
      d.FailAt(FakeDisplay::Step::kCreateDisplay);
      break;
    case Way::kNoReadBackFunction:
      d.FailAt(FakeDisplay::Step::kCreateDisplay);
      h.game.SetReadBackAvailable(false);
      break;
    case Way::kNoScreen:
      d.FailAt(FakeDisplay::Step::kLock);
      h.game.SetScreenSize(0, 0);
      break;
    case Way::kNotOurs:
      d.SetForegroundOurs(false);
      break;
    case Way::kHidden:
      d.SetShowState(0);
      break;
  }
  h.client.settings.ssSave = 1;
  if (c.player) {
    h.Line(std::string("qv_SsOptions ") + c.request);
    h.Line("qv_GetSs");
  } else {
    h.ServerMessage(std::string("I0 0 42 ") + c.request);
  }
  RunUntilDone();
  const std::string file = h.dir.Read("qv\\scrnshot\\1114_000.png");
  ASSERT_GT(file.size(), 24u) << h.game.Transcript();
  EXPECT_EQ(HexDigest(file.data(), static_cast<std::uint32_t>(file.size()), 0), std::string(c.digest));
  if (!c.player) {
    ASSERT_EQ(server.uploads.size(), 1u) << h.game.Transcript();
    EXPECT_TRUE(server.uploads[0].complete);
    EXPECT_EQ(std::string(server.uploads[0].data.begin(), server.uploads[0].data.end()), file);
  }
}

// The largest request on a 64 x 48 window and surface, and on a 64 x 48 screen: the take's buffers
// hold what lies on the screen (the sampled picture, and the rows the sampling reads), not the
// 16384 x 16384 of the request; a capture that stops at the window checks holds none.
TEST(ScreenTakeBuffers, AreBoundedByTheScreen) {
  testing::FakePlatform platform;
  Client client(platform);
  sim::SimGame game;
  game.SetScreenSize(64, 48);
  platform.display.ShowWindow(0, 0, 63, 47);
  platform.display.SetSurface(32, 64, 48);
  for (std::uint32_t y = 0; y < 48; ++y) platform.display.SetPixel(y, y, 0x123456);
  char message[kCaptureMessageSize] = {};
  const std::size_t blocks = platform.LiveBlocks();
  const std::uint32_t picture = 48 * (64 * 3 + 1);

  ScreenImage* image = NewScreenImage(platform);
  ASSERT_EQ(CaptureSurface(client, {16384, 16384, 50, 50, 1}, *image, message), 1) << message;
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 48);
  EXPECT_EQ(image->pixelsCapacity, picture);
  EXPECT_LE(image->canvasCapacity, 64u * 48u * 4u);
  ReleaseScreenImage(platform, image);

  image = NewScreenImage(platform);
  ASSERT_EQ(CaptureReadBack(client, game.Context(), {16384, 16384, 50, 50, 2}, *image, message), 1);
  EXPECT_EQ(image->pixelsCapacity, 24u * (32u * 3u + 1u));
  EXPECT_LE(image->canvasCapacity, 48u * 64u * 3u);
  ReleaseScreenImage(platform, image);

  platform.display.SetShowState(0);
  image = NewScreenImage(platform);
  EXPECT_EQ(CaptureSurface(client, {16384, 16384, 50, 50, 1}, *image, message), 0);
  EXPECT_STREQ(message, "Window Not Showing");
  EXPECT_EQ(image->width, 16384) << "the request's size: a black picture of it";
  EXPECT_EQ(image->pixelsCapacity + image->canvasCapacity, 0u);
  ReleaseScreenImage(platform, image);
  EXPECT_EQ(platform.LiveBlocks(), blocks);
}

INSTANTIATE_TEST_SUITE_P(, ScreenshotTakeSizeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
