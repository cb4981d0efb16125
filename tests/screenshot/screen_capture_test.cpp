// Screen capture: the display-surface way over a fake surface of every depth, pitch and window
// placement, and the game's read-back way over the simulated game's frame buffer.
#include "screenshot/screen_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "screenshot/screen_image.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;
using testing::FakeDisplay;

constexpr char kInvalidSize[] = "ERROR: Invalid Height/Width parameters specified";
constexpr char kNoMemory[] = "ERROR: Unable to Allocate Memory for the operation";
constexpr char kSolid[] = "Captured Solid DDraw Texture";
constexpr char kUntouched[] = "Attempted";

struct Color {
  int r, g, b;
  bool operator==(const Color&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Color& c) {
  return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// Surface coordinates, or (-1, -1) for a pixel that was never read.
struct Point {
  long x, y;
  bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "[" << p.x << "," << p.y << "]"; }

// Every pixel of a 24- or 32-bit surface holds its own coordinates plus one: blue and green's
// low nibble the column, green's high nibble and red the row. Black is then a pixel never read.
void PaintCoordinates(FakeDisplay& display, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel) {
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = display.Row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t value = (x + 1) | ((y + 1) << 12);
      for (std::uint32_t i = 0; i < bytesPerPixel; ++i)
        row[x * bytesPerPixel + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
}

Point Decode(const Color& c) {
  return {static_cast<long>(c.b | ((c.g & 15) << 8)) - 1, static_cast<long>((c.g >> 4) | (c.r << 4)) - 1};
}

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = NewScreenImage(h.platform);
    ASSERT_NE(image, nullptr);
  }
  void TearDown() override { ReleaseScreenImage(h.platform, image); }

  int Surface(std::int32_t width, std::int32_t height, std::int32_t x = 50, std::int32_t y = 50,
              std::int32_t rate = 1) {
    std::strcpy(message, kUntouched);
    return CaptureSurface(h.client, {width, height, x, y, rate}, *image, message);
  }
  int ReadBack(std::int32_t width, std::int32_t height, std::int32_t x = 50, std::int32_t y = 50,
               std::int32_t rate = 1) {
    std::strcpy(message, kUntouched);
    return CaptureReadBack(h.client, h.Context(), {width, height, x, y, rate}, *image, message);
  }

  Color Pixel(int k, int j) const {
    const std::uint8_t* p = image->pixels + k * (image->sampledWidth * 3 + 1) + 1 + j * 3;
    return {p[0], p[1], p[2]};
  }
  // Every sampled row starts with filter byte 0.
  void ExpectFilterBytes() const {
    for (int k = 0; k < image->sampledHeight; ++k) {
      ASSERT_EQ(image->pixels[k * (image->sampledWidth * 3 + 1)], 0) << "row " << k;
    }
  }
  // A 32-bit coordinate surface of that size behind a window of ours with that rectangle.
  void CoordinateScreen(std::uint32_t width, std::uint32_t height, std::int32_t left, std::int32_t top,
                        std::int32_t right, std::int32_t bottom) {
    display().SetSurface(32, width, height);
    PaintCoordinates(display(), width, height, 4);
    display().ShowWindow(left, top, right, bottom);
  }

  FakeDisplay& display() { return h.platform.display; }

  ClientHarness h;
  ScreenImage* image = nullptr;
  char message[kCaptureMessageSize] = {};
};

// ---- the display-surface way ----

struct Placement {
  const char* name;
  std::int32_t left, top, right, bottom;  // the window's normal-position rectangle
  std::int32_t width, height, xPercent, yPercent, rate;
  int capturedWidth, capturedHeight;  // after the cut to the window
  int x, y;                           // first captured column and row, in the window
  int appliedRate;
};

TEST_F(ScreenCaptureTest, CutsToTheWindowPlacesAndSamples) {
  const Placement cases[] = {
      {"request larger than the window", 0, 0, 399, 299, 640, 480, 37, 81, 1, 400, 300, 0, 0, 1},
      {"bottom right of a window inside the screen", 100, 50, 900, 650, 320, 240, 100, 100, 1, 320, 240, 481, 361, 1},
      {"top left", 100, 50, 900, 650, 320, 240, 0, 0, 1, 320, 240, 0, 0, 1},
      {"centred, rate 2", 100, 50, 900, 650, 320, 240, 50, 50, 2, 320, 240, 240, 180, 2},
      {"rate 4, odd sizes", 10, 20, 509, 419, 203, 101, 25, 75, 4, 203, 101, 74, 224, 4},
      {"rate 3 is applied as 1", 0, 0, 639, 479, 64, 48, 50, 50, 3, 64, 48, 288, 216, 1},
      {"rate 0 is applied as 1", 0, 0, 639, 479, 64, 48, 50, 50, 0, 64, 48, 288, 216, 1},
      {"negative rate is applied as 1", 0, 0, 639, 479, 64, 48, 50, 50, -2, 64, 48, 288, 216, 1},
      {"a request wider than 16 bits", 0, 0, 639, 479, INT_MAX, 48, 0, 0, 1, 640, 48, 0, 0, 1},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinateScreen(1280, 1024, c.left, c.top, c.right, c.bottom);
    ASSERT_EQ(Surface(c.width, c.height, c.xPercent, c.yPercent, c.rate), 1) << message;
    EXPECT_STREQ(message, kUntouched);
    EXPECT_EQ(image->width, c.capturedWidth);
    EXPECT_EQ(image->height, c.capturedHeight);
    EXPECT_EQ(image->windowWidth, c.right - c.left + 1);
    EXPECT_EQ(image->windowHeight, c.bottom - c.top + 1);
    EXPECT_EQ(image->x, c.x);
    EXPECT_EQ(image->y, c.y);
    EXPECT_EQ(image->sampleRate, c.appliedRate);
    EXPECT_EQ(image->bitsPerPixel, 32u);
    EXPECT_EQ(image->pitch, 1280 * 4);
    // Only the captured rectangle's part of the surface is locked.
    const SurfaceArea& locked = display().lastLockArea;
    EXPECT_EQ(locked.left, c.left + c.x);
    EXPECT_EQ(locked.top, c.top + c.y);
    EXPECT_EQ(locked.right, std::min<std::int64_t>(c.left + c.x + c.capturedWidth, 1280));
    EXPECT_EQ(locked.bottom, std::min<std::int64_t>(c.top + c.y + c.capturedHeight, 1024));
    const int rate = c.appliedRate;
    ASSERT_EQ(image->sampledWidth, c.capturedWidth / rate);
    ASSERT_EQ(image->sampledHeight, c.capturedHeight / rate);
    ExpectFilterBytes();
    for (int k = 0; k < image->sampledHeight; ++k) {
      for (int j = 0; j < image->sampledWidth; ++j) {
        const Point expected{c.left + c.x + j * rate, c.top + c.y + k * rate};
        ASSERT_EQ(Decode(Pixel(k, j)), expected) << "sampled pixel " << k << "," << j;
      }
    }
    EXPECT_TRUE(display().Idle());
  }
}

struct Conversion {
  std::uint32_t bitsPerPixel;
  std::uint32_t first, second;  // the values of pixels (0, 0) and (1, 0); all others are 0
  Color firstColor, secondColor;
};

TEST_F(ScreenCaptureTest, ConvertsEveryDepth) {
  const Conversion cases[] = {
      {15, 0x7FFF, 0x7C00, {248, 248, 248}, {248, 0, 0}},
      {15, 0x03E0, 0x801F, {0, 248, 0}, {0, 0, 248}},  // the top bit of a 15-bit pixel is not colour
      {15, 0x4210, 0x0421, {128, 128, 128}, {8, 8, 8}},
      {16, 0xFFFF, 0xF800, {248, 252, 248}, {248, 0, 0}},
      {16, 0x07E0, 0x001F, {0, 252, 0}, {0, 0, 248}},
      {16, 0x0821, 0x8410, {8, 4, 8}, {128, 128, 128}},
      {24, 0x112233, 0xFF0080, {0x11, 0x22, 0x33}, {0xFF, 0x00, 0x80}},
      {32, 0xAA112233, 0x00FF0080, {0x11, 0x22, 0x33}, {0xFF, 0x00, 0x80}},  // the fourth byte is not colour
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bitsPerPixel << " bits, " << std::hex << c.first);
    display().SetSurface(c.bitsPerPixel, 8, 4);
    display().SetPixel(0, 0, c.first);
    display().SetPixel(1, 0, c.second);
    display().ShowWindow(0, 0, 7, 3);
    ASSERT_EQ(Surface(8, 4, 0, 0), 1) << message;
    EXPECT_EQ(Pixel(0, 0), c.firstColor);
    EXPECT_EQ(Pixel(0, 1), c.secondColor);
    EXPECT_EQ(Pixel(0, 2), (Color{0, 0, 0}));
    EXPECT_EQ(Pixel(3, 7), (Color{0, 0, 0}));
    EXPECT_EQ(display().paletteReads, 0) << "only 8-bit surfaces have a palette";
  }
}

TEST_F(ScreenCaptureTest, EightBitsReadTheSurfacePaletteOrTheSystemPalette) {
  std::vector<PaletteColor> surfacePalette(256), systemPalette(256);
  for (int i = 0; i < 256; ++i) {
    surfacePalette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7};
    systemPalette[i] = {9, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2)};
  }
  display().SetSurface(8, 256, 2, 300);
  for (std::uint32_t x = 0; x < 256; ++x) display().SetPixel(x, 1, x);
  display().ShowWindow(0, 0, 255, 1);
  display().SetSystemPalette(systemPalette);

  display().SetSurfacePalette(surfacePalette);
  ASSERT_EQ(Surface(256, 2, 0, 0), 1) << message;
  for (int x = 0; x < 256; ++x) ASSERT_EQ(Pixel(1, x), (Color{x, 255 - x, 7})) << x;
  EXPECT_EQ(Pixel(0, 0), (Color{0, 255, 7}));

  display().RemoveSurfacePalette();
  ASSERT_EQ(Surface(256, 2, 0, 0), 1) << message;
  for (int x = 0; x < 256; ++x) ASSERT_EQ(Pixel(1, x), (Color{9, x, x / 2})) << x;
  EXPECT_EQ(display().paletteReads, 2);
  EXPECT_EQ(display().lockCount, display().unlockCount);
  EXPECT_TRUE(display().Idle());
}

TEST_F(ScreenCaptureTest, SolidPicturesAreRefused) {
  struct Solid {
    const char* name;
    std::uint32_t bitsPerPixel;
    std::uint32_t fill;
    int rate;
    Color color;
  };
  const Solid cases[] = {
      {"black", 32, 0, 1, {0, 0, 0}},
      {"one colour", 16, 0x07E0, 1, {0, 252, 0}},
      {"a depth without a conversion", 12, 0xABC, 1, {0, 0, 0}},
      {"differences only where the sampling does not look", 32, 0x123456, 2, {0x12, 0x34, 0x56}},
  };
  for (const Solid& c : cases) {
    SCOPED_TRACE(c.name);
    display().SetSurface(c.bitsPerPixel, 64, 32);
    display().Fill(c.fill);
    if (c.rate == 2) {
      // Odd columns and odd rows differ; rate 2 samples only even ones.
      for (std::uint32_t y = 0; y < 32; ++y) display().SetPixel(63, y, 0xFFFFFF);
      for (std::uint32_t x = 0; x < 64; ++x) display().SetPixel(x, 31, 0xFFFFFF);
    }
    display().ShowWindow(0, 0, 63, 31);
    EXPECT_EQ(Surface(64, 32, 0, 0, c.rate), 0);
    EXPECT_STREQ(message, kSolid);
    EXPECT_EQ(display().lockCount, display().unlockCount);
    // The surface was read: the picture holds its colour.
    EXPECT_EQ(Pixel(0, 0), c.color);
    EXPECT_EQ(Pixel(image->sampledHeight - 1, image->sampledWidth - 1), c.color);
    EXPECT_TRUE(display().Idle());
  }
  // A single differing sampled pixel is enough, even the very last one.
  display().SetSurface(32, 64, 32);
  display().SetPixel(63, 31, 1);
  display().ShowWindow(0, 0, 63, 31);
  EXPECT_EQ(Surface(64, 32, 0, 0), 1) << message;
}

TEST_F(ScreenCaptureTest, WindowChecksComeBeforeTheDisplay) {
  struct Check {
    const char* name;
    bool ours;
    std::uint32_t showState;
    bool readable;
    const char* message;
  };
  const Check cases[] = {
      {"another program in front", false, 1, true, "Application Not Active"},
      {"minimized", true, 2, true, "Window Not Showing"},
      {"hidden", true, 0, true, "Window Not Showing"},
      {"placement not readable", true, 1, false, "Window Not Showing"},
  };
  for (const Check& c : cases) {
    SCOPED_TRACE(c.name);
    // A picture taken first: the failed capture must not leave it behind.
    CoordinateScreen(640, 480, 0, 0, 639, 479);
    ASSERT_EQ(Surface(320, 200, 50, 50, 2), 1) << message;
    display().createCount = 0;
    display().SetForegroundOurs(c.ours);
    display().SetShowState(c.showState);
    display().SetPlacementReadable(c.readable);
    EXPECT_EQ(Surface(320, 200, 50, 50, 2), 0);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(display().createCount, 0);
    // The image describes a black picture of the request: its size, and no pixels (which the
    // stamp paints black), rather than buffers of the request's size.
    EXPECT_EQ(image->width, 320);
    EXPECT_EQ(image->height, 200);
    EXPECT_EQ(image->sampleRate, 2);
    EXPECT_EQ(image->pixels, nullptr);
    EXPECT_EQ(image->pixelsCapacity, 0u);
  }
  // Maximized counts as showing.
  display().ShowWindow(0, 0, 639, 479);
  display().SetShowState(3);
  EXPECT_EQ(Surface(320, 200), 1) << message;
}

TEST_F(ScreenCaptureTest, EveryDisplayFailureEndsAsASolidPicture) {
  const FakeDisplay::Step steps[] = {FakeDisplay::Step::kCreateDisplay, FakeDisplay::Step::kQueryInterface,
                                     FakeDisplay::Step::kCooperativeLevel, FakeDisplay::Step::kCreateSurface,
                                     FakeDisplay::Step::kLock};
  CoordinateScreen(640, 480, 0, 0, 639, 479);
  for (FakeDisplay::Step step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    display().FailAt(step);
    EXPECT_EQ(Surface(64, 48), 0);
    EXPECT_STREQ(message, kSolid);
    EXPECT_NE(std::string(message).find("DDraw"), std::string::npos);
    EXPECT_TRUE(display().Idle()) << "whatever the steps reached is released";
    EXPECT_EQ(display().unlockCount, 0);
    EXPECT_EQ(image->pixels, nullptr) << "nothing was converted";
  }
  EXPECT_EQ(display().lockCount, 1);
}

TEST_F(ScreenCaptureTest, RequestsWithoutASizeAreRefusedByBothWays) {
  const std::int32_t sizes[][2] = {{0, 10}, {10, 0}, {-1, 10}, {10, -640}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}};
  CoordinateScreen(640, 480, 0, 0, 639, 479);
  const std::size_t before = h.platform.AllocationCount();
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1]);
    EXPECT_EQ(Surface(size[0], size[1]), 0);
    EXPECT_STREQ(message, kInvalidSize);
    EXPECT_EQ(ReadBack(size[0], size[1]), 0);
    EXPECT_STREQ(message, kInvalidSize);
  }
  EXPECT_EQ(h.platform.AllocationCount(), before);
  EXPECT_EQ(display().createCount, 0);
  EXPECT_TRUE(h.game.readPixelsCalls.empty());
}

TEST_F(ScreenCaptureTest, AllocationFailures) {
  CoordinateScreen(640, 480, 0, 0, 639, 479);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "surface" : "read-back");
    auto capture = [&] { return way == 0 ? Surface(64, 48) : ReadBack(64, 48); };
    ReleaseScreenImage(h.platform, image);
    image = NewScreenImage(h.platform);
    h.platform.FailAllocationAfter(0);
    EXPECT_EQ(capture(), 0);
    EXPECT_STREQ(message, kNoMemory);
    EXPECT_EQ(image->pixels, nullptr);
    EXPECT_EQ(image->pixelsCapacity, 0u);

    h.platform.FailAllocationAfter(1);
    EXPECT_EQ(capture(), 0);
    EXPECT_STREQ(message, kNoMemory);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    if (way == 0) {
      // The surface's rows were had, the picture's pixels not: none are left, so that the stamp
      // paints the request's picture black.
      EXPECT_EQ(image->pixels, nullptr);
      EXPECT_EQ(image->pixelsCapacity, 0u);
    } else {
      ASSERT_NE(image->pixels, nullptr);
      EXPECT_EQ(image->canvas, nullptr);
      EXPECT_EQ(image->canvasCapacity, 0u);
      EXPECT_EQ(image->pixels[image->pixelsCapacity - 1], 0);
    }

    EXPECT_EQ(capture(), 1) << message;
  }
  // The largest requests take what the screen holds.
  EXPECT_EQ(Surface(INT_MAX, INT_MAX), 1) << message;
  EXPECT_EQ(ReadBack(40000, 40000), 1) << message;
  // Sizes a 32-bit capacity cannot hold fail like an allocation, without asking for one: a
  // picture of a window or screen of 65535 x 65535.
  display().ShowWindow(0, 0, 65534, 65534);
  h.game.SetScreenSize(65535, 65535);
  const std::size_t before = h.platform.AllocationCount();
  EXPECT_EQ(Surface(INT_MAX, INT_MAX), 0);
  EXPECT_STREQ(message, kNoMemory);
  EXPECT_EQ(ReadBack(INT_MAX, INT_MAX), 0);
  EXPECT_STREQ(message, kNoMemory);
  EXPECT_EQ(h.platform.AllocationCount(), before);
}

struct Edge {
  const char* name;
  std::uint32_t bitsPerPixel;
  std::int32_t pitch;  // 0: rows without padding
  std::int32_t left, top, right, bottom;
};

// Windows that reach past the surface: the capture reads only the surface's own bytes. In
// guard-page memory any stray read faults (and FakePlatform counts what the guard caught); in
// heap memory AddressSanitizer sees it.
TEST_F(ScreenCaptureTest, ReadsNothingOutsideTheSurface) {
  const Edge edges[] = {
      {"window one past the right and bottom edges", 32, 0, 0, 0, 320, 240},
      {"window hanging off every edge", 32, 0, -100, -50, 419, 289},
      {"24 bits with an odd pitch", 24, 320 * 3 + 7, 1, 1, 320, 240},
      {"24 bits off the top left", 24, 0, -3, -2, 316, 237},
      {"rows stored bottom up", 32, -320 * 4, -10, -10, 330, 250},
      {"window entirely off the surface", 32, 0, 400, 300, 719, 539},
  };
  const FakeDisplay::Memory memories[] = {FakeDisplay::Memory::kHeap, FakeDisplay::Memory::kGuardAfter,
                                          FakeDisplay::Memory::kGuardBefore};
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  for (const Edge& e : edges) {
    for (FakeDisplay::Memory memory : memories) {
      SCOPED_TRACE(::testing::Message() << e.name << ", memory " << static_cast<int>(memory));
      display().SetSurface(e.bitsPerPixel, kWidth, kHeight, e.pitch, memory);
      PaintCoordinates(display(), kWidth, kHeight, e.bitsPerPixel / 8);
      display().ShowWindow(e.left, e.top, e.right, e.bottom);
      const int windowWidth = e.right - e.left + 1, windowHeight = e.bottom - e.top + 1;
      const int result = Surface(windowWidth, windowHeight, 50, 50);
      EXPECT_EQ(h.platform.CaughtFaults(), 0);
      const bool onSurface = e.left < static_cast<int>(kWidth) && e.top < static_cast<int>(kHeight);
      EXPECT_EQ(result, onSurface ? 1 : 0) << message;
      ASSERT_EQ(image->width, windowWidth);
      ASSERT_EQ(image->height, windowHeight);
      for (int k = 0; k < image->sampledHeight; ++k) {
        for (int j = 0; j < image->sampledWidth; ++j) {
          const long x = e.left + j, y = e.top + k;
          const bool inside = x >= 0 && y >= 0 && x < static_cast<long>(kWidth) && y < static_cast<long>(kHeight);
          ASSERT_EQ(Decode(Pixel(k, j)), (inside ? Point{x, y} : Point{-1, -1})) << "sampled pixel " << k << "," << j;
        }
      }
    }
  }
}

TEST_F(ScreenCaptureTest, ARowThatFaultsIsAbandoned) {
  const std::size_t page = FakeDisplay::PageSize();
  const std::uint32_t width = static_cast<std::uint32_t>(page / 4);
  display().SetSurface(32, width, 5, static_cast<std::int32_t>(page), FakeDisplay::Memory::kGuardBefore);
  PaintCoordinates(display(), width, 5, 4);
  display().RevokeRow(2);
  display().ShowWindow(0, 0, static_cast<std::int32_t>(width) - 1, 4);
  ASSERT_EQ(Surface(static_cast<std::int32_t>(width), 5, 0, 0), 1) << message;
  EXPECT_EQ(h.platform.CaughtFaults(), 1);
  for (int k = 0; k < 5; ++k) {
    for (int j = 0; j < static_cast<int>(width); j += 97) {
      ASSERT_EQ(Decode(Pixel(k, j)), (k == 2 ? Point{-1, -1} : Point{j, k})) << k << "," << j;
    }
  }
  EXPECT_TRUE(display().Idle());
}

// ---- the read-back way ----

struct ReadBackCase {
  const char* name;
  std::int32_t width, height, xPercent, yPercent, rate;
  int capturedWidth, capturedHeight, x, y, appliedRate;
};

TEST_F(ScreenCaptureTest, ReadBackPlacesFromTheBottomAndTurnsTheRowsOver) {
  const ReadBackCase cases[] = {
      {"bottom left", 320, 240, 0, 0, 1, 320, 240, 0, 0, 1},
      {"top right", 320, 240, 100, 100, 1, 320, 240, 480, 360, 1},
      {"centred at rate 2", 320, 240, 50, 50, 2, 320, 240, 240, 180, 2},
      {"rate 2, 4 sampled columns", 8, 2, 0, 0, 2, 8, 2, 0, 0, 2},
      {"rate 2, 5 sampled columns", 10, 4, 100, 0, 2, 10, 4, 790, 0, 2},
      {"rate 2, 9 sampled columns, odd sizes", 19, 7, 20, 80, 2, 19, 7, 156, 474, 2},
      {"rate 4 with odd sizes", 203, 101, 30, 70, 4, 203, 101, 179, 349, 4},
      {"rate 3 is applied as 1", 64, 48, 50, 50, 3, 64, 48, 368, 276, 1},
      {"larger than the screen", 1000, 700, 50, 50, 1, 800, 600, 0, 0, 1},
      {"wider than 16 bits", INT_MAX, 8, 0, 100, 1, 800, 8, 0, 592, 1},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.game.ClearRecords();
    ASSERT_EQ(ReadBack(c.width, c.height, c.xPercent, c.yPercent, c.rate), 1);
    EXPECT_STREQ(message, kUntouched);
    EXPECT_EQ(image->width, c.capturedWidth);
    EXPECT_EQ(image->height, c.capturedHeight);
    EXPECT_EQ(image->x, c.x);
    EXPECT_EQ(image->y, c.y);
    EXPECT_EQ(image->sampleRate, c.appliedRate);
    ASSERT_EQ(h.game.readPixelsCalls.size(), 1u);
    const sim::ReadPixelsCall& call = h.game.readPixelsCalls[0];
    EXPECT_EQ(call.x, c.x);
    EXPECT_EQ(call.y, c.y);
    EXPECT_EQ(call.width, c.capturedWidth);
    EXPECT_EQ(call.height, c.capturedHeight);
    EXPECT_EQ(call.format, QV_GL_RGB);
    EXPECT_EQ(call.type, QV_GL_UNSIGNED_BYTE);
    EXPECT_EQ(h.game.screenRequests,
              (std::vector<std::int32_t>{QV_HOST_SCREEN_WIDTH, QV_HOST_SCREEN_HEIGHT, QV_HOST_READ_BACK,
                                         QV_HOST_PIXEL_TYPE, QV_HOST_PIXEL_FORMAT, sim::kReadPixelsCalled}));

    const int rate = c.appliedRate;
    ASSERT_EQ(image->sampledWidth, c.capturedWidth / rate);
    ASSERT_EQ(image->sampledHeight, c.capturedHeight / rate);
    ExpectFilterBytes();
    // Sampled row k comes from the rectangle's row (sampledHeight - 1 - k) * rate counted from
    // its bottom; the screen's rows are counted from its top.
    const int screenHeight = h.game.ScreenHeight();
    for (int k = 0; k < image->sampledHeight; ++k) {
      const int fromBottom = c.y + (image->sampledHeight - 1 - k) * rate;
      for (int j = 0; j < image->sampledWidth; ++j) {
        const std::uint8_t* p = h.game.ScreenPixel(c.x + j * rate, screenHeight - 1 - fromBottom);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Pixel(k, j), (Color{p[0], p[1], p[2]})) << "sampled pixel " << k << "," << j;
      }
    }
  }
}

TEST_F(ScreenCaptureTest, ReadBackTopRowFirstAtYZero) {
  // A screen whose rows are numbered from the top in red: at 0 % the capture is the bottom of
  // the screen, its first row the rectangle's top row.
  h.game.SetScreenSize(16, 100);
  for (int row = 0; row < 100; ++row) {
    for (int x = 0; x < 16; ++x) h.game.Screen()[(row * 16 + x) * 3] = static_cast<std::uint8_t>(row);
  }
  ASSERT_EQ(ReadBack(16, 10, 0, 0), 1);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Pixel(k, 5).r, 90 + k);
  ASSERT_EQ(ReadBack(16, 10, 0, 100), 1);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Pixel(k, 5).r, k);
}

TEST_F(ScreenCaptureTest, ReadBackWithoutAGameScreen) {
  // No HostQuery at all.
  const QvHostQueryFn query = h.Context()->HostQuery;
  h.Context()->HostQuery = nullptr;
  EXPECT_EQ(ReadBack(64, 48), 0);
  EXPECT_STREQ(message, "ERROR: NULL glReadPixels Function");
  h.Context()->HostQuery = query;

  // No screen size: nothing allocated, the message stays.
  const std::size_t before = h.platform.AllocationCount();
  const std::int32_t screens[][2] = {{0, 600}, {800, 0}, {-5, 600}};
  for (const auto& screen : screens) {
    h.game.SetScreenSize(screen[0], screen[1]);
    EXPECT_EQ(ReadBack(64, 48), 0);
    EXPECT_STREQ(message, kUntouched);
  }
  EXPECT_EQ(h.platform.AllocationCount(), before);

  // No read-back function: the buffers are had and the picture is black.
  h.game.SetScreenSize(800, 600);
  h.game.SetReadBackAvailable(false);
  EXPECT_EQ(ReadBack(64, 48, 50, 50, 2), 0);
  EXPECT_STREQ(message, kUntouched);
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->sampleRate, 2);
  ASSERT_NE(image->pixels, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels, image->pixels + image->pixelsCapacity),
            std::vector<std::uint8_t>(image->pixelsCapacity, 0));
  EXPECT_TRUE(h.game.readPixelsCalls.empty());
}

TEST_F(ScreenCaptureTest, ReadBackReusesLargeEnoughBuffersAndRefusesFormatsItCannotHold) {
  ASSERT_EQ(ReadBack(320, 240), 1);
  const std::uint8_t* pixels = image->pixels;
  const std::size_t before = h.platform.AllocationCount();
  ASSERT_EQ(ReadBack(160, 120), 1);
  EXPECT_EQ(h.platform.AllocationCount(), before);
  EXPECT_EQ(image->pixels, pixels);
  ASSERT_EQ(ReadBack(640, 480), 1);
  EXPECT_EQ(h.platform.AllocationCount(), before + 2);

  // A format of more than three bytes a pixel is not read: the capture fails, the picture black
  // rather than the previous one.
  h.game.SetPixelFormat(0x1908, 0x1406);
  h.game.ClearRecords();
  ASSERT_EQ(ReadBack(640, 480), 0);
  EXPECT_STREQ(message, "ERROR: Unsupported glReadPixels Format 1908 Type 1406");
  EXPECT_TRUE(h.game.readPixelsCalls.empty());
  EXPECT_EQ(h.game.screenRequests,
            (std::vector<std::int32_t>{QV_HOST_SCREEN_WIDTH, QV_HOST_SCREEN_HEIGHT, QV_HOST_READ_BACK,
                                       QV_HOST_PIXEL_TYPE, QV_HOST_PIXEL_FORMAT}));
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels, image->pixels + image->pixelsCapacity),
            std::vector<std::uint8_t>(image->pixelsCapacity, 0));
}

TEST_F(ScreenCaptureTest, ReadBackOnAScreenBeyond16Bits) {
  // The placement is computed without overflow; the game gets the true coordinates.
  h.game.SetScreenSize(INT_MAX, 70000);
  ASSERT_EQ(ReadBack(64, 48, 100, 100), 1);
  ASSERT_EQ(h.game.readPixelsCalls.size(), 1u);
  EXPECT_EQ(h.game.readPixelsCalls[0].x, INT_MAX - 64);
  EXPECT_EQ(h.game.readPixelsCalls[0].y, 70000 - 48);
  EXPECT_EQ(image->x, 0xFFFF) << "the image keeps positions in 16 bits";
}

// The simulated game's read-back is glReadPixels over its frame buffer: bottom row first, and
// the part of a rectangle off the screen left as it was.
TEST(SimGameReadBack, ClipsToTheScreen) {
  sim::SimGame game;
  game.SetScreenSize(4, 3);
  for (std::size_t i = 0; i < game.Screen().size(); ++i) game.Screen()[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> out(3 * 3 * 3, 0xEE);
  game.ReadPixels(2, 1, 3, 3, QV_GL_RGB, QV_GL_UNSIGNED_BYTE, out.data());
  auto at = [&](int row, int column) { return out[(row * 3 + column) * 3]; };
  // Output row 0 is screen row 1 from the bottom (row 1 from the top); columns 2 and 3 exist.
  EXPECT_EQ(at(0, 0), *game.ScreenPixel(2, 1));
  EXPECT_EQ(at(0, 1), *game.ScreenPixel(3, 1));
  EXPECT_EQ(at(0, 2), 0xEE);
  EXPECT_EQ(at(1, 0), *game.ScreenPixel(2, 0));
  EXPECT_EQ(at(2, 0), 0xEE) << "row 3 from the bottom is off the screen";
}

}  // namespace
}  // namespace qv
