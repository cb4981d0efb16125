// Screenshot stamping: the stamp lines read from the game, the layout of the framed picture in
// the canvas, and the two bitmap fonts drawn into it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "screenshot/stamp.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

constexpr std::uint8_t kGrey = 127;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// A Client, its fake platform and one image whose buffers come from the client's allocator.
class StampTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseScreenImage(h.client.platform, image); }

  // A sampled picture of w × h pixels whose every pixel is distinct and never black or grey.
  void MakePicture(std::uint16_t w, std::uint16_t hgt) {
    image->sampledWidth = w;
    image->sampledHeight = hgt;
    const std::size_t row = std::size_t{w} * 3 + 1;
    image->pixelsCapacity = static_cast<std::uint32_t>(row * hgt);
    image->pixels = static_cast<std::uint8_t*>(h.client.platform.Allocate(image->pixelsCapacity));
    for (std::size_t i = 0; i < hgt; ++i) {
      image->pixels[i * row] = 0;
      for (std::size_t j = 0; j < w; ++j) {
        const Rgb p = PictureAt(i, j);
        std::memcpy(image->pixels + i * row + 1 + j * 3, &p, 3);
      }
    }
  }
  static Rgb PictureAt(std::size_t i, std::size_t j) {
    return {static_cast<std::uint8_t>(1 + i % 100), static_cast<std::uint8_t>(1 + j % 200), 200};
  }

  std::size_t Width() const { return std::size_t{image->marginLeft} + image->sampledWidth + image->marginRight; }
  std::size_t Height() const { return std::size_t{image->marginTop} + image->sampledHeight + image->marginBottom; }
  std::size_t RowBytes() const { return Width() * 3 + 1; }
  Rgb At(std::size_t row, std::size_t col) const {
    const std::uint8_t* p = image->canvas + row * RowBytes() + 1 + col * 3;
    return {p[0], p[1], p[2]};
  }
  std::size_t TextTop(int n) const { return image->marginTop + image->sampledHeight + 21 + 13 * (n - 1); }

  ClientHarness h;
  ScreenImage* image = NewScreenImage(h.client.platform);
  StampLines lines;
};

// A cell of `rows` rows at (top, x) of a canvas as 'X' (white), '.' (black) or '?' (anything else).
std::vector<std::string> Cell(const std::uint8_t* band, std::size_t rowBytes, std::size_t x, int rows) {
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r) {
    std::string s;
    for (std::size_t c = 0; c < 7; ++c) {
      const std::uint8_t* p = band + 1 + r * rowBytes + (x + c) * 3;
      const bool same = p[0] == p[1] && p[1] == p[2];
      s += same && p[0] == 255 ? 'X' : same && p[0] == 0 ? '.' : '?';
    }
    out.push_back(s);
  }
  return out;
}

TEST_F(StampTest, LayoutSizesAndMargins) {
  struct Case {
    std::uint16_t width, height;
    std::size_t longest;
    std::uint16_t side;  // marginLeft and marginRight afterwards
    std::size_t fullWidth, fullHeight;
  };
  const Case cases[] = {
      {80, 60, 60, 215, 510, 166},   // 80 + 430 = 480 + 30
      {640, 100, 70, 10, 660, 206},  // wide enough already
      {81, 10, 60, 215, 511, 116},   // an odd shortfall grows both sides by the rounded-up half
      {1, 1, 255, 1035, 2071, 107},  // the longest line a stamp line can hold
      {10, 10, 0, 10, 30, 116},      // no text at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ReleaseScreenImage(h.client.platform, image);
    image = NewScreenImage(h.client.platform);
    MakePicture(c.width, c.height);
    lines = StampLines{};
    lines.line[3].Set(std::string(c.longest, ' ').c_str());
    ASSERT_EQ(StampImage(h.client, *image, lines), 1);
    EXPECT_EQ(image->marginLeft, c.side);
    EXPECT_EQ(image->marginRight, c.side);
    EXPECT_EQ(image->marginTop, 10);
    EXPECT_EQ(image->marginBottom, 96);
    EXPECT_EQ(Width(), c.fullWidth);
    EXPECT_EQ(Height(), c.fullHeight);
    EXPECT_EQ(image->canvasSize, c.fullHeight * (c.fullWidth * 3 + 1));
    EXPECT_GE(image->canvasCapacity, image->canvasSize);
  }
}

// Every byte of the stamped canvas against a model of the layout: filter bytes 0, the grey frame
// and separator, the picture at its margins, black everywhere else (the lines are blanks).
TEST_F(StampTest, FrameSeparatorAndPictureEverywhere) {
  MakePicture(80, 60);
  lines.line[0].Set(std::string(60, ' ').c_str());
  // A reused canvas that is large enough is cleared, not reallocated.
  image->canvasCapacity = 300000;
  image->canvas = static_cast<std::uint8_t*>(h.client.platform.Allocate(image->canvasCapacity));
  std::memset(image->canvas, 0xAA, image->canvasCapacity);
  const std::uint8_t* before = image->canvas;
  const std::size_t allocations = h.platform.AllocationCount();
  ASSERT_EQ(StampImage(h.client, *image, lines), 1);
  EXPECT_EQ(image->canvas, before);
  EXPECT_EQ(h.platform.AllocationCount(), allocations);

  const std::size_t W = Width(), H = Height();
  const std::size_t separator = 10 + 60 + 9;
  for (std::size_t r = 0; r < H; ++r) {
    ASSERT_EQ(image->canvas[r * RowBytes()], 0) << "filter byte of row " << r;
    for (std::size_t c = 0; c < W; ++c) {
      Rgb want{0, 0, 0};
      if (r == 0 || r == H - 1 || r == separator || c == 0 || c == W - 1) {
        want = {kGrey, kGrey, kGrey};
      } else if (r >= 10 && r < 70 && c >= 215 && c < 295) {
        want = PictureAt(r - 10, c - 215);
      }
      ASSERT_EQ(At(r, c), want) << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(image->canvas[image->canvasSize], 0xAA) << "nothing past canvasSize is written";
}

TEST_F(StampTest, AbsentPixelsLeaveTheInsideBlack) {
  image->sampledWidth = 40;
  image->sampledHeight = 30;
  ASSERT_EQ(StampImage(h.client, *image, lines), 1);
  for (std::size_t r = 1; r + 1 < Height(); ++r) {
    for (std::size_t c = 1; c + 1 < Width(); ++c) {
      if (r == 10 + 30 + 9) continue;
      ASSERT_EQ(At(r, c), (Rgb{0, 0, 0})) << r << "," << c;
    }
  }
}

TEST_F(StampTest, AllocationFailureAndOversizedCanvas) {
  MakePicture(80, 60);
  lines.line[0].Set("text");
  h.platform.FailAllAllocations();
  EXPECT_EQ(StampImage(h.client, *image, lines), 0);
  EXPECT_EQ(image->canvas, nullptr);
  EXPECT_EQ(image->canvasCapacity, 0u);
  EXPECT_EQ(image->marginBottom, 10) << "a failed stamp leaves the layout alone";
  h.platform.AllowAllocations();
  EXPECT_EQ(StampImage(h.client, *image, lines), 1);
  EXPECT_EQ(image->marginBottom, 96);

  // 65535 × 65535 sampled pixels need more than 32 bits of canvas: refused without allocating.
  ScreenImage* huge = NewScreenImage(h.client.platform);
  huge->sampledWidth = 65535;
  huge->sampledHeight = 65535;
  const std::size_t allocations = h.platform.AllocationCount();
  EXPECT_EQ(StampImage(h.client, *huge, lines), 0);
  EXPECT_EQ(h.platform.AllocationCount(), allocations);
  ReleaseScreenImage(h.client.platform, huge);
}

// Glyphs drawn by hand from their pixel pictures, independent of the font tables.
TEST(StampGlyphs, TextAndDigitCells) {
  struct Case {
    std::uint8_t byte;
    std::vector<std::string> rows;  // 11 rows; "" marks row 5 of a two-digit cell (not written)
  };
  const Case cases[] = {
      {'A',
       {".......", "..XXX..", ".X...X.", "X.....X", "X.....X", "X.....X", "XXXXXXX", "X.....X", "X.....X", "X.....X",
        "......."}},
      {'g',
       {".......", ".......", ".......", ".......", ".XXXX..", "X....X.", "X...XX.", ".XXX.X.", ".....X.", "X....X.",
        ".XXXX.."}},
      {'[',
       {".XXXXX.", ".X.....", ".X.....", ".X.....", ".X.....", ".X.....", ".X.....", ".X.....", ".X.....", ".X.....",
        ".XXXXX."}},
      {' ', std::vector<std::string>(11, ".......")},
      // The capture marker of a surface capture: a small B over a small 1.
      {0xB1,
       {".XXXX..", ".X..X..", ".XXXX..", ".X...X.", ".XXXX..", "", "...X...", "..XX...", "...X...", "...X...",
        "..XXX.."}},
      // A tab: 0 over 9.
      {0x09,
       {"..XXX..", ".X...X.", ".X.X.X.", ".X...X.", "..XXX..", "", ".XXXXX.", ".X...X.", ".XXXXX.", ".....X.",
        ".....X."}},
      // 127, the first byte past the text font: 7 over F.
      {0x7F,
       {".XXXXX.", ".X...X.", ".....X.", ".....X.", ".....X.", "", ".XXXXX.", ".X.....", ".XXXX..", ".X.....",
        ".X....."}},
  };
  constexpr std::size_t kRowBytes = 40 * 3 + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    std::vector<std::uint8_t> band(kRowBytes * 11, 0x55);
    DrawChar(band.data(), kRowBytes, 5, c.byte);
    const std::vector<std::string> got = Cell(band.data(), kRowBytes, 5, 11);
    for (int r = 0; r < 11; ++r) {
      EXPECT_EQ(got[r], c.rows[r].empty() ? std::string("???????") : c.rows[r]) << "row " << r;
    }
    // Nothing outside the cell changes.
    for (std::size_t r = 0; r < 11; ++r) {
      for (std::size_t b = 0; b < kRowBytes; ++b) {
        if (b >= 1 + 5 * 3 && b < 1 + 12 * 3) continue;
        ASSERT_EQ(band[r * kRowBytes + b], 0x55) << r << "," << b;
      }
    }
  }
}

TEST(StampGlyphs, TextStopsAtTheFirstCellThatDoesNotFit) {
  // A cell at x fits while (x + 7) × 3 + 1 < rowBytes. With x = 15 and rowBytes = (15 + 16 + 7) × 3 + 1
  // the third cell (x = 31) fits only up to the last byte: it and everything after are not drawn.
  constexpr std::size_t kRowBytes = (15 + 16 + 7) * 3 + 1;
  std::vector<std::uint8_t> band(kRowBytes * 11, 0x55);
  DrawText(band.data(), kRowBytes, 15, "AAAAA");
  EXPECT_EQ(Cell(band.data(), kRowBytes, 15, 11)[6], "XXXXXXX");
  EXPECT_EQ(Cell(band.data(), kRowBytes, 23, 11)[6], "XXXXXXX");
  for (std::size_t r = 0; r < 11; ++r) {
    for (std::size_t b = 1 + 30 * 3; b < kRowBytes; ++b) ASSERT_EQ(band[r * kRowBytes + b], 0x55) << r << "," << b;
  }
  // One byte more and the third cell fits.
  std::vector<std::uint8_t> wider((kRowBytes + 1) * 11, 0x55);
  DrawText(wider.data(), kRowBytes + 1, 15, "AAAAA");
  EXPECT_EQ(Cell(wider.data(), kRowBytes + 1, 31, 11)[6], "XXXXXXX");
  EXPECT_EQ(wider[6 * (kRowBytes + 1) + kRowBytes], 0x55) << "the byte kept after the last cell";
}

TEST_F(StampTest, LinesAtTheirBandsWithTheMarker) {
  MakePicture(80, 60);
  lines.line[0].Set("Quorvex Screenshot ( ) WDN");
  lines.line[0].data()[20] = static_cast<char>(0xB1);
  lines.line[2].Set(std::string(59, '_').append("|").c_str());  // the longest line: 60 characters
  ASSERT_EQ(StampImage(h.client, *image, lines), 1);
  const std::size_t rowBytes = RowBytes();
  auto band = [&](int n) { return image->canvas + TextTop(n) * rowBytes; };

  EXPECT_EQ(Cell(band(1), rowBytes, 15, 11)[6], "X..X..X") << "Q of line 1, row 6";
  EXPECT_EQ(Cell(band(1), rowBytes, 15 + 20 * 8, 11)[0], ".XXXX..") << "the marker's B";
  EXPECT_EQ(Cell(band(1), rowBytes, 15 + 20 * 8, 11)[10], "..XXX..") << "over its 1";
  // The last of the 60 cells is drawn, with 15 black pixels before the right frame and 14 after
  // the left frame before the first cell.
  EXPECT_EQ(Cell(band(3), rowBytes, 15 + 59 * 8, 11)[4], "...X...");
  EXPECT_EQ(Cell(band(3), rowBytes, 15 + 58 * 8, 11)[10], "XXXXXXX");
  for (std::size_t c = 1; c < 15; ++c) EXPECT_EQ(At(TextTop(3) + 10, c), (Rgb{0, 0, 0}));
  for (std::size_t c = 15 + 59 * 8 + 7; c < Width() - 1; ++c) EXPECT_EQ(At(TextTop(3) + 10, c), (Rgb{0, 0, 0}));
  EXPECT_EQ(Width() - 1 - (15 + 59 * 8 + 7), 15u);

  // Empty lines 2, 4 and 5 draw nothing; the black rows around the text stay black.
  for (std::size_t r = TextTop(1) - 11; r < Height() - 1; ++r) {
    const bool inLine1 = r >= TextTop(1) && r < TextTop(1) + 11;
    const bool inLine3 = r >= TextTop(3) && r < TextTop(3) + 11;
    if (inLine1 || inLine3) continue;
    for (std::size_t c = 1; c + 1 < Width(); ++c) ASSERT_EQ(At(r, c), (Rgb{0, 0, 0})) << r << "," << c;
  }
  EXPECT_EQ(TextTop(1) - 11, 10u + 60 + 10) << "11 black rows between the separator and line 1";
  EXPECT_EQ(Height() - 1 - (TextTop(5) + 11), 11u) << "and 11 under line 5";
}

class StampLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.game.SetServerInfo("gamename", "sim_tdm");
    h.game.SetServerInfo("mapname", "dm_citadel");
    h.game.SetServerInfo("sv_hostname", "Loopback Arena");
    h.game.JoinServer("127.0.0.1:27960");
    h.game.SetCvar("name", "Rook");
    h.game.SetPlayerIdentity("ID-7");
    h.platform.SetCalendarNow(0);  // the fake converts calendar times as UTC from here on
  }
  ClientHarness h;
  ScreenshotTask task;
  StampLines lines;
};

TEST_F(StampLinesTest, PlayersOwnScreenshot) {
  task.captureTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  ComposeStampLines(h.client, h.Context(), task, lines);
  EXPECT_STREQ(lines.line[0].c_str(), "Quorvex Screenshot ( ) WDN sim_tdm dm_citadel");
  EXPECT_STREQ(lines.line[1].c_str(), "Player: 2023.11.14 22:13:20");
  EXPECT_EQ(std::string(lines.line[2].c_str()), "ID-7" + std::string(28, ' ') + " Rook");
  EXPECT_STREQ(lines.line[3].c_str(), "");
  EXPECT_STREQ(lines.line[4].c_str(), "");
}

TEST_F(StampLinesTest, ServersRequestWithAssignedGuid) {
  CopyText(task.text, sizeof task.text, "77 42");
  task.requestNumber = 42;
  h.client.modules.assignedGuid.Set("0123456789ABCDEF0123456789ABCDEF");
  ComposeStampLines(h.client, h.Context(), task, lines);
  EXPECT_STREQ(lines.line[1].c_str(), "000042 127.0.0.1:27960 Loopback Arena");
  EXPECT_STREQ(lines.line[2].c_str(), "*0123456789ABCDEF0123456789ABCDEF* Rook");

  h.client.modules.assignedGuid.Set("?");  // a hello that assigned none
  h.game.SetCvar("name", std::string(300, 'n'));
  h.game.SetServerInfo("mapname", std::string(250, 'm'));
  ComposeStampLines(h.client, h.Context(), task, lines);
  EXPECT_EQ(std::string(lines.line[2].c_str()), "*?" + std::string(31, ' ') + "* " + std::string(220, 'n'));
  EXPECT_EQ(lines.line[0].Length(), 255u) << "long answers are cut to the line";
  EXPECT_EQ(lines.line[2].Length(), 255u);
}

TEST_F(StampLinesTest, WithoutAGameTheLinesStillForm) {
  task.captureTime = 0;
  ComposeStampLines(h.client, nullptr, task, lines);
  EXPECT_STREQ(lines.line[0].c_str(), "Quorvex Screenshot ( ) WDN  ");
  EXPECT_STREQ(lines.line[1].c_str(), "Player: 1970.01.01 00:00:00");
  EXPECT_EQ(std::string(lines.line[2].c_str()), std::string(33, ' '));
}

}  // namespace
}  // namespace qv
