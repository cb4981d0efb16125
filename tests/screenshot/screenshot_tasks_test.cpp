// The screenshot task machine: capture and stamp with the request's words, the pixel budget, the
// retries and the read-back fallback; one stage per pass, one clear per pass; every allocation
// failure along the road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/work_budget.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "screenshot/stamp.h"
#include "support/random.h"
#include "testing/case_name.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

constexpr std::uint32_t kNow = 777777;

class ScreenshotTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As UTC this is 2023-11-14 22:13:20, the source of the player's stamp line and of the 1114_
    // file names expected below.
    h.platform.SetCalendarNow(1700000000);
    h.Start();
    h.Join("10.1.2.3:27960");
    // These two values are the "arena q3dm17" words that Line1 expects in the stamp.
    h.game.SetServerInfo("gamename", "arena");
    h.game.SetServerInfo("mapname", "q3dm17");
    // Drops what starting and joining recorded, since some tests expect no printed line or no
    // packet at all.
    h.game.ClearRecords();
  }
  void TearDown() override {
    for (ScreenshotTask& t : h.client.screenshots.tasks) {
      ReleaseScreenImage(h.client.platform, t.image);
      t.image = nullptr;
    }
  }

  // The game's window in front, 800 x 600, on a 32-bit surface with a picture of many colours.
  void ShowGame() {
    h.platform.display.ShowWindow(0, 0, 799, 599);
    h.platform.display.SetSurface(32, 800, 600);
    for (std::uint32_t y = 0; y < 600; ++y) {
      // The factors give neighbouring pixels different colours, so the take is not a solid one
      // that would be replaced by the read-back. The final 1 keeps every pixel from being black,
      // which is what makes PictureIsBlack tell a real picture from a failed one.
      for (std::uint32_t x = 0; x < 800; ++x) h.platform.display.SetPixel(x, y, (x * 0x010203u + y * 0x030201u) | 1);
    }
  }
  ScreenshotTask& Slot(int i) { return h.client.screenshots.tasks[i]; }
  // Sets only the words and stage 1. Failures, delay and image keep their old values, so a used
  // slot has to be reset to ScreenshotTask{} first.
  ScreenshotTask& Request(int slot, const char* text) {
    ScreenshotTask& t = Slot(slot);
    CopyText(t.text, sizeof t.text, text);
    t.type = 1;
    return t;
  }
  // One periodic pass's screenshot step, with a frame's budget of its own.
  void Pass(std::uint32_t now, std::int32_t onlySlot = -1) {
    WorkBudget budget(h.platform, kDefaultFrameBudgetMicroseconds);
    RunScreenshotTasks(h.client, h.Context(), now, budget, onlySlot);
  }
  // Bypasses the machine, so the stage the capture chose stays visible: 2 for a stamped image, 1
  // for a retry, 99 for a dropped request. Pass would already have cleared the last.
  void Capture(ScreenshotTask& t, std::uint32_t now = kNow) {
    WorkBudget budget(h.platform, kDefaultFrameBudgetMicroseconds);
    CaptureAndStamp(h.client, h.Context(), t, now, budget);
  }

  // Text line n (1 to 5) of the stamped canvas shows exactly text, nothing more.
  static ::testing::AssertionResult ShowsLine(const ScreenImage& im, int n, const std::string& text) {
    const std::size_t width = std::size_t{im.marginLeft} + im.sampledWidth + im.marginRight;
    const std::size_t rowBytes = width * 3 + 1;
    const std::size_t top = std::size_t{im.marginTop} + im.sampledHeight + 21 + 13 * (n - 1);
    if (im.canvas == nullptr || (top + 11) * rowBytes > im.canvasSize)
      return ::testing::AssertionFailure() << "no canvas";
    std::vector<std::uint8_t> band(rowBytes * 11, 0);
    DrawText(band.data(), rowBytes, 15, text.c_str());
    for (std::size_t r = 0; r < 11; ++r) {
      // Between the frame's first and last pixel.
      for (std::size_t b = 4; b + 3 < rowBytes; ++b) {
        if (band[r * rowBytes + b] != im.canvas[(top + r) * rowBytes + b]) {
          return ::testing::AssertionFailure()
                 << "line " << n << " differs from \"" << text << "\" in row " << r << " at pixel " << (b - 1) / 3;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }
  // The picture area of the stamped canvas is black.
  static bool PictureIsBlack(const ScreenImage& im) {
    const std::size_t rowBytes = (std::size_t{im.marginLeft} + im.sampledWidth + im.marginRight) * 3 + 1;
    for (std::size_t r = 0; r < im.sampledHeight; ++r) {
      const std::uint8_t* row = im.canvas + (im.marginTop + r) * rowBytes + 1 + im.marginLeft * 3;
      for (std::size_t b = 0; b < std::size_t{im.sampledWidth} * 3; ++b) {
        if (row[b] != 0) return false;
      }
    }
    return true;
  }
  static std::string Line1(char marker) { return std::string("Quorvex Screenshot (") + marker + ") WDN arena q3dm17"; }

  ClientHarness h;
};

struct RequestCase {
  const char* text;
  const char* attempted;
  const char* resulting;
};

class RequestWords : public ScreenshotTasksTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestWords, SizePositionAndRate) {
  ShowGame();
  ScreenshotTask& t = Request(0, GetParam().text);
  Capture(t);
  ASSERT_EQ(t.type, 2) << h.game.Transcript();
  EXPECT_EQ(t.requestNumber, 42);
  EXPECT_TRUE(ShowsLine(*t.image, 1, Line1('\xB1')));
  EXPECT_TRUE(ShowsLine(*t.image, 2, "000042 10.1.2.3:27960 "));
  EXPECT_TRUE(ShowsLine(*t.image, 4, GetParam().attempted));
  EXPECT_TRUE(ShowsLine(*t.image, 5, GetParam().resulting));
}

// The resulting size is the attempted one cut to the 800 x 600 window and divided by the rate:
// 1080 x 1080 at rate 4 gives 800 / 4 = 200 by 600 / 4 = 150. Rate 9 becomes 4 and rate 0 becomes
// 1. The minimum of 8 holds for the requested size only: a height of 10 beside a huge width still
// ends as 4 once the budget has scaled it.
INSTANTIATE_TEST_SUITE_P(
    , RequestWords,
    ::testing::Values(
        // 640 x 480 is over the budget: 311 x 232, then multiples of 4.
        RequestCase{"0 42", "Attempted: w=308 X h=232 at (x=50%,y=50%)", "Resulting: w=308 X h=232 sample=1"},
        RequestCase{"0 42 640 480 50 50 2", "Attempted: w=640 X h=480 at (x=50%,y=50%)",
                    "Resulting: w=320 X h=240 sample=2"},
        RequestCase{"0 42 640 480 0 100 9", "Attempted: w=640 X h=480 at (x=0%,y=100%)",
                    "Resulting: w=160 X h=120 sample=4"},
        RequestCase{"0 42 640 480 50 50 0", "Attempted: w=308 X h=232 at (x=50%,y=50%)",
                    "Resulting: w=308 X h=232 sample=1"},
        RequestCase{"0 42 4 9", "Attempted: w=8 X h=8 at (x=50%,y=50%)", "Resulting: w=8 X h=8 sample=1"},
        // Words are read up to their first foreign character; ParseNumber skips dashes.
        RequestCase{"0 42 -20x 30,5", "Attempted: w=20 X h=28 at (x=50%,y=50%)", "Resulting: w=20 X h=28 sample=1"},
        // 2^31 and 2^32 - 1 are negative as signed numbers: 10, then 8.
        RequestCase{"0 42 2147483648 4294967295", "Attempted: w=8 X h=8 at (x=50%,y=50%)",
                    "Resulting: w=8 X h=8 sample=1"},
        // Huge sizes are bounded to 16384 before the budget; the window cuts the capture.
        RequestCase{"0 42 2147483647 99999999999 50 50 4", "Attempted: w=1080 X h=1080 at (x=50%,y=50%)",
                    "Resulting: w=200 X h=150 sample=4"},
        RequestCase{"0 42 2147483647 10", "Attempted: w=12656 X h=4 at (x=50%,y=50%)",
                    "Resulting: w=800 X h=4 sample=1"},
        RequestCase{"\t 0 42 640 480 50 50 -2 \t", "Attempted: w=640 X h=480 at (x=50%,y=50%)",
                    "Resulting: w=320 X h=240 sample=2"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return testing::CaseName(info.index, info.param.text); });

TEST_F(ScreenshotTasksTest, OutOfRangePositionsAndRateThreeAreDrawnFromTheSeededGenerator) {
  ShowGame();
  for (std::uint32_t now : {1u, 2u, 3u, 4u, 5u, 6u}) {
    ScreenshotTask& t = Request(0, "0 42 320 240 -1 101 3");
    // A second generator, seeded with the same tick as the capture, predicts its draws. The order
    // matters: x, then y, then the rate.
    Random r;
    r.Seed(now);
    // The remainder of 101 makes both 0% and 100% possible.
    const int x = r.Draw() % 101;
    const int y = r.Draw() % 101;
    const int rate = std::vector<int>{1, 2, 4}[r.Draw() % 3];
    Capture(t, now);
    ASSERT_EQ(t.type, 2);
    EXPECT_TRUE(ShowsLine(*t.image, 4,
                          "Attempted: w=320 X h=240 at (x=" + std::to_string(x) + "%,y=" + std::to_string(y) + "%)"));
    EXPECT_EQ(t.image->sampleRate, rate);
    // Release comes before the reset, because the reset overwrites the only pointer to the image.
    ReleaseScreenImage(h.client.platform, t.image);
    t = ScreenshotTask{};
  }
}

TEST_F(ScreenshotTasksTest, RequestTestAgainstTheThirdAuthorizationNumber) {
  ShowGame();
  struct Case {
    std::int32_t secret;
    const char* text;
    bool passes;
  };
  // v = check XOR authNumbers[2]; v / 29 even passes.
  for (const Case& c : {Case{0, "0 1", true}, Case{0, "28 1", true}, Case{0, "29 1", false}, Case{0, "58 1", true},
                        Case{1001, "1001 1", true}, Case{1001, "988 1", false}, Case{-1, "4294967295 1", true},
                        Case{-1, "4294967266 1", false}}) {
    // Traced for the secret 1001: check 988 gives 1001 XOR 988 = 53, and 53 / 29 = 1 is odd, so it
    // fails. For -1, check 4294967266 gives 29, which also fails, while 4294967295 gives 0 and
    // passes, so the check word must keep all 32 bits.
    h.Context()->authNumbers[2] = c.secret;
    ScreenshotTask& t = Request(0, c.text);
    Capture(t);
    EXPECT_EQ(t.type, c.passes ? 2 : 99) << c.secret << " " << c.text;
    ReleaseScreenImage(h.client.platform, t.image);
    t = ScreenshotTask{};
  }
  EXPECT_TRUE(h.game.printed.empty()) << h.game.Transcript();

  // A failing request is dropped in the pass that tried it, silently.
  h.Context()->authNumbers[2] = 0;
  const std::size_t blocks = h.platform.LiveBlocks();
  Request(3, "29 1");
  Pass(kNow);
  EXPECT_EQ(Slot(3).type, 0);
  EXPECT_EQ(h.platform.LiveBlocks(), blocks);
  EXPECT_TRUE(h.game.packets.empty());
}

TEST_F(ScreenshotTasksTest, ThreeFailedAttemptsRetryAndTheFourthGivesUpBlack) {
  ScreenshotTask& t = Request(0, "0 42");  // nothing of ours in front
  for (int i = 1; i <= 3; ++i) {
    Capture(t);
    EXPECT_EQ(t.type, 1) << "attempt " << i;
    EXPECT_EQ(t.failures, i);
  }
  Capture(t);
  ASSERT_EQ(t.type, 2);
  EXPECT_TRUE(ShowsLine(*t.image, 1, Line1('\xB0')));
  EXPECT_TRUE(ShowsLine(*t.image, 4, "Application Not Active"));
  EXPECT_TRUE(ShowsLine(*t.image, 5, "Screen Capture Failed"));
  // The black picture keeps the size the budget allowed for the default request, not 640 x 480.
  EXPECT_EQ(t.image->sampledWidth, 308);
  EXPECT_EQ(t.image->sampledHeight, 232);
  EXPECT_TRUE(PictureIsBlack(*t.image));
}

TEST_F(ScreenshotTasksTest, SuccessAfterTwoFailuresCountsThem) {
  ShowGame();
  // A hidden window is a failed attempt that is retried, unlike a failing display call, which goes
  // to the read-back in the same attempt.
  h.platform.display.SetShowState(0);
  ScreenshotTask& t = Request(0, "0 42 320 240");
  Capture(t);
  Capture(t);
  EXPECT_EQ(t.type, 1);
  h.platform.display.SetShowState(1);
  Capture(t);
  ASSERT_EQ(t.type, 2);
  EXPECT_TRUE(ShowsLine(*t.image, 4, "Attempted: w=320 X h=240 at (x=50%,y=50%)"));
  // The number in brackets is the count of failed attempts before this one.
  EXPECT_TRUE(ShowsLine(*t.image, 5, "Resulting: w=320 X h=240 sample=1 (2)"));
  EXPECT_FALSE(PictureIsBlack(*t.image));
}

TEST_F(ScreenshotTasksTest, SurfaceFailureFallsBackToTheReadBackAtOnce) {
  ShowGame();
  h.platform.display.FailAt(testing::FakeDisplay::Step::kCreateDisplay);
  ScreenshotTask& t = Request(0, "0 42 320 240 50 50 2");
  Capture(t);
  ASSERT_EQ(t.type, 2);
  EXPECT_TRUE(ShowsLine(*t.image, 1, Line1('\xB2')));
  EXPECT_TRUE(ShowsLine(*t.image, 4, ""));
  EXPECT_TRUE(ShowsLine(*t.image, 5, "Resulting: w=160 X h=120 sample=2"));
  EXPECT_FALSE(PictureIsBlack(*t.image));

  // Without the game's read-back as well: black, with the failure text.
  ReleaseScreenImage(h.client.platform, t.image);
  t = ScreenshotTask{};
  // The display failure set above is still in force, so now neither way can deliver a picture.
  h.game.SetReadBackAvailable(false);
  Request(0, "0 42 320 240");
  Capture(t);
  ASSERT_EQ(t.type, 2);
  EXPECT_TRUE(ShowsLine(*t.image, 1, Line1('\xB0')));
  EXPECT_TRUE(ShowsLine(*t.image, 4, ""));
  EXPECT_TRUE(ShowsLine(*t.image, 5, "Screen Capture Failed"));
  EXPECT_TRUE(PictureIsBlack(*t.image));
}

struct ReadBackFormatCase {
  const char* name;
  std::uint32_t format, type;
  std::int32_t packAlignment;
  const char* failure;  // nullptr: the capture succeeds
};

TEST_F(ScreenshotTasksTest, ReadBackTakesOnlyFormatsOfThreeBytesAPixel) {
  const ReadBackFormatCase cases[] = {
      {"RGB", QV_GL_RGB, QV_GL_UNSIGNED_BYTE, 1, nullptr},
      {"BGR", QV_GL_BGR, QV_GL_UNSIGNED_BYTE, 1, nullptr},
      {"RGB with rows padded to 8", QV_GL_RGB, QV_GL_UNSIGNED_BYTE, 8, nullptr},
      {"RGBA", 0x1908, 0x1401, 1, "ERROR: Unsupported glReadPixels Format 1908 Type 1401"},
      {"BGRA", 0x80E1, 0x1401, 4, "ERROR: Unsupported glReadPixels Format 80E1 Type 1401"},
      {"RGB of floats", 0x1907, 0x1406, 1, "ERROR: Unsupported glReadPixels Format 1907 Type 1406"},
      {"nonsense", 0xDEADBEEF, 0xFFFFFFFF, 1, "ERROR: Unsupported glReadPixels Format DEADBEEF Type FFFFFFFF"},
  };
  ShowGame();
  h.platform.display.FailAt(testing::FakeDisplay::Step::kCreateDisplay);
  std::vector<std::uint8_t> rgbPicture;
  for (const ReadBackFormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.game.SetPixelFormat(c.format, c.type);
    h.game.SetPackAlignment(c.packAlignment);
    h.game.ClearRecords();
    // An odd width, whose rows a pack alignment of 8 pads by 5 bytes.
    ScreenshotTask& t = Request(0, "0 42 321 240");
    Capture(t);
    ASSERT_EQ(t.type, 2);
    if (c.failure == nullptr) {
      EXPECT_TRUE(ShowsLine(*t.image, 1, Line1('\xB2')));
      EXPECT_FALSE(PictureIsBlack(*t.image));
      ASSERT_EQ(h.game.readPixelsCalls.size(), 1u);
      const std::vector<std::uint8_t> picture(
          t.image->pixels, t.image->pixels + t.image->sampledHeight * (t.image->sampledWidth * 3 + 1));
      // The client turns blue, green, red into the picture's red, green, blue.
      if (rgbPicture.empty()) rgbPicture = picture;
      if (c.packAlignment == 1) {
        EXPECT_EQ(picture, rgbPicture);
      }
    } else {
      EXPECT_TRUE(ShowsLine(*t.image, 1, Line1('\xB0')));
      EXPECT_TRUE(ShowsLine(*t.image, 4, c.failure));
      EXPECT_TRUE(ShowsLine(*t.image, 5, "Screen Capture Failed"));
      EXPECT_TRUE(PictureIsBlack(*t.image));
      EXPECT_TRUE(h.game.readPixelsCalls.empty()) << "the game was asked for more than the canvas holds";
    }
    ReleaseScreenImage(h.client.platform, t.image);
    t = ScreenshotTask{};
  }
}

// A game whose read-back answers four bytes a pixel from the start: the first frames (with the
// read-back's canvas made ahead) and the player's own screenshot never call that read-back (the
// sanitizer build checks every write), and the screenshot, failed, is still saved.
TEST(ReadBackFormatThroughTheExports, RgbaGameGetsAFailedCaptureSaved) {
  ClientHarness h;
  h.game.SetPixelFormat(0x1908, 0x1401);
  h.game.SetPackAlignment(4);
  h.game.SetScreenSize(640, 480);
  h.platform.display.ShowWindow(0, 0, 639, 479);
  h.platform.display.SetSurface(32, 640, 480);
  h.platform.display.FailAt(testing::FakeDisplay::Step::kCreateDisplay);
  h.Start();
  h.Type("qv_GetSs");
  h.RunFor(5000);
  const std::string all = h.game.Transcript();
  EXPECT_NE(all.find("Screenshot saved"), std::string::npos) << all;
  EXPECT_TRUE(h.game.readPixelsCalls.empty()) << all;
}

TEST_F(ScreenshotTasksTest, PlayersOwnUsesTheOptionsWithoutBudget) {
  ShowGame();
  h.client.ssOptions = ScreenshotOptions{702, 501, 0, 100, 3};
  // Empty words mark the player's own request, which takes its values from ssOptions. 702 x 501 is
  // rounded down to multiples of 4, and 700 x 500 stays whole although a server's 640 x 480 at
  // rate 1 is reduced.
  ScreenshotTask& t = Request(0, "");
  Capture(t);
  ASSERT_EQ(t.type, 2);
  EXPECT_EQ(t.requestNumber, 0);
  EXPECT_TRUE(ShowsLine(*t.image, 2, "Player: 2023.11.14 22:13:20"));
  EXPECT_TRUE(ShowsLine(*t.image, 4, "Attempted: w=700 X h=500 at (x=0%,y=100%)"));
  EXPECT_TRUE(ShowsLine(*t.image, 5, "Resulting: w=700 X h=500 sample=1")) << "rate 3 is applied as 1";

  // Sizes past the bound are cut to it before any buffer is sized.
  ReleaseScreenImage(h.client.platform, t.image);
  t = ScreenshotTask{};
  // The width is cut to 16384 and 41 becomes 40; the window then leaves 800 x 40, which at rate 4
  // is 200 x 10.
  h.client.ssOptions = ScreenshotOptions{2147483647, 41, 50, 50, 4};
  Request(0, "");
  Capture(t);
  ASSERT_EQ(t.type, 2) << h.game.Transcript();
  EXPECT_TRUE(ShowsLine(*t.image, 4, "Attempted: w=16384 X h=40 at (x=50%,y=50%)"));
  EXPECT_TRUE(ShowsLine(*t.image, 5, "Resulting: w=200 X h=10 sample=4"));
}

// ---- the machine ----

TEST_F(ScreenshotTasksTest, EachTaskAdvancesAtMostOneStagePerPassAndOneFinishedSlotIsClearedPerPass) {
  ShowGame();
  h.client.ssOptions = ScreenshotOptions{40, 40, 50, 50, 1};
  for (int s : {0, 1, 2}) Request(s, "");
  ScreenshotTask& waiting = Request(4, "");
  waiting.startTime = kNow;
  waiting.delay = 100000;
  std::vector<int> before(5);
  int passes = 0;
  for (std::uint32_t now = kNow; passes < 50 && (Slot(0).type | Slot(1).type | Slot(2).type) != 0; ++now, ++passes) {
    for (int s = 0; s < 5; ++s) before[s] = Slot(s).type;
    Pass(now);
    int cleared = -1;
    for (int s = 0; s < 5; ++s) {
      const int after = Slot(s).type;
      if (before[s] != 0 && after == 0) {
        EXPECT_EQ(cleared, -1) << "two slots cleared in pass " << passes;
        EXPECT_EQ(before[s], 4) << "slot " << s << " skipped a stage";
        cleared = s;
      } else if (cleared >= 0) {
        EXPECT_EQ(after, before[s]) << "slot " << s << " ran after the clear of slot " << cleared;
      } else {
        EXPECT_TRUE(after == before[s] || after == before[s] + 1)
            << "slot " << s << ": " << before[s] << " -> " << after;
      }
    }
  }
  EXPECT_EQ(Slot(0).type | Slot(1).type | Slot(2).type, 0);
  EXPECT_GE(passes, 6) << "three tasks of four stages, one clear per pass";
  for (const char* name : {"1114_000.png", "1114_001.png", "1114_002.png"}) {
    EXPECT_EQ(h.game.CountPrinted("Screenshot saved to " + h.gameHome + "\\qv\\scrnshot\\" + name), 1) << name;
  }
  EXPECT_EQ(waiting.type, 1);
  EXPECT_EQ(waiting.failures, 0);
  EXPECT_EQ(waiting.image, nullptr);
}

TEST_F(ScreenshotTasksTest, OnlySlotAndStrayTypes) {
  ShowGame();
  h.client.ssOptions = ScreenshotOptions{40, 40, 50, 50, 1};
  Request(0, "");
  Request(2, "");
  Pass(kNow, 2);
  EXPECT_EQ(Slot(0).type, 1);
  EXPECT_EQ(Slot(2).type, 2);

  Slot(1).type = 7;  // not a stage: finished, and cleared at once
  Pass(kNow);
  // Slot 0 comes before the stray slot 1, so it still advanced in this pass.
  EXPECT_EQ(Slot(0).type, 2);
  EXPECT_EQ(Slot(1).type, 0);
  EXPECT_EQ(Slot(2).type, 2) << "the pass ended with the clear";
}

// Stage 1 spread over passes stamps the very image of one pass: the display surface's picture, a
// solid one replaced by the read-back, a failing lock, and four attempts on a hidden window.
TEST_F(ScreenshotTasksTest, StepsOverPassesStampTheSameImage) {
  struct Scenario {
    const char* name;
    void (*set)(testing::FakePlatform&);
  };
  const Scenario scenarios[] = {
      {"surface", [](testing::FakePlatform&) {}},
      {"solid surface, then the read-back", [](testing::FakePlatform& p) { p.display.Fill(0x123456); }},
      {"lock fails, the read-back",
       [](testing::FakePlatform& p) { p.display.FailAt(testing::FakeDisplay::Step::kLock); }},
      {"window hidden, four attempts", [](testing::FakePlatform& p) { p.display.SetShowState(2); }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    std::vector<std::uint8_t> stamped[2];
    int passes[2] = {};
    for (int leaping = 0; leaping < 2; ++leaping) {
      ShowGame();
      h.platform.display.FailAt(testing::FakeDisplay::Step::kNone);
      scenario.set(h.platform);
      if (leaping == 1) h.platform.SetMicrosecondsStep(5000000);
      ScreenshotTask& t = Request(0, "");
      std::uint32_t now = kNow;
      while (t.type == 1 && passes[leaping] < 100000) {
        Pass(now += 600, 0);
        ++passes[leaping];
      }
      h.platform.MicrosecondsFollowTick();
      ASSERT_EQ(t.type, 2) << h.game.Transcript();
      stamped[leaping].assign(t.image->canvas, t.image->canvas + t.image->canvasSize);
      ReleaseScreenImage(h.platform, t.image);
      t = ScreenshotTask{};
    }
    EXPECT_TRUE(stamped[0] == stamped[1]) << "the same stamped image however the passes fall";
    EXPECT_GT(passes[1], passes[0] + 30) << "a step per pass: " << passes[0] << " and " << passes[1] << " passes";
  }
}

TEST_F(ScreenshotTasksTest, StartupRunTriesOneCaptureAndFinishes) {
  RunStartupScreenshot(h.client, h.Context(), 4242);
  // A startup capture is not retried: with no window shown, its single failure finishes the task,
  // and the next pass clears the slot.
  EXPECT_EQ(Slot(0).type, 99);
  Random seeded;
  seeded.Seed(4242);
  // Equal states show both that the run seeded the client's generator with 4242 and that it drew
  // no number afterwards.
  EXPECT_EQ(h.client.random.State(), seeded.State()) << "the player's options draw nothing";
  Pass(5000);
  EXPECT_EQ(Slot(0).type, 0);
  EXPECT_EQ(Slot(0).image, nullptr);
  EXPECT_TRUE(h.game.packets.empty());
  EXPECT_FALSE(h.dir.Exists("qv\\qvsslog.htm"));
}

// Every allocation of the road fails in turn: the task retries (capture), ends with a message
// (stamp, encoding) or goes on; it never crashes, and nothing is left allocated once it is gone.
TEST_F(ScreenshotTasksTest, AllocationFailuresAlongTheRoad) {
  ShowGame();
  h.client.settings.ssSave = 1;
  const std::size_t blocks = h.platform.LiveBlocks();
  bool stillFailing = true;
  // Each round lets n allocations succeed before one fails. The loop ends at the first n for which
  // no allocation failed, meaning the whole road has been covered.
  for (std::size_t n = 0; stillFailing && n < 100; ++n) {
    h.game.ClearRecords();
    const std::size_t failedBefore = h.platform.FailedAllocations();
    Request(1, "0 42 64 48");
    h.platform.FailAllocationAfter(n);
    std::uint32_t now = kNow;
    for (int pass = 0; pass < 20 && Slot(1).type != 0; ++pass) Pass(now += 600);
    h.platform.AllowAllocations();
    stillFailing = h.platform.FailedAllocations() != failedBefore;
    EXPECT_EQ(Slot(1).type, 0) << "failing allocation " << n;
    EXPECT_EQ(h.platform.LiveBlocks(), blocks) << "failing allocation " << n;
    const std::string all = h.game.Transcript();
    const bool dropped =
        all.find("(cl_captureScreen)") != std::string::npos || all.find("(cl_convertToPng)") != std::string::npos;
    // Comparing two booleans for inequality demands exactly one outcome: either a message about
    // the dropped task or a saved file, never both and never silence.
    EXPECT_NE(dropped, all.find("Screenshot saved to") != std::string::npos)
        << "failing allocation " << n << ": " << all;
  }
  EXPECT_FALSE(stillFailing) << "the road needs more than 100 allocations";

  // With no allocation succeeding at all, the task ends with its message in the very first pass
  // instead of staying for a retry.
  h.game.ClearRecords();
  h.platform.FailAllAllocations();
  Request(0, "0 42");
  Pass(kNow);
  h.platform.AllowAllocations();
  EXPECT_TRUE(h.game.Printed("Memory Allocation Error (cl_captureScreen)")) << h.game.Transcript();
  EXPECT_EQ(Slot(0).type, 0);
}

}  // namespace
}  // namespace qv
