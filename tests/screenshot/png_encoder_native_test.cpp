// The encoded screenshots read back with an independent PNG reader (libpng): the reader accepts
// each file and shows exactly the stamped picture, and the file holds one IHDR, one IDAT and the
// IEND, each with the CRC the reader and zlib agree on.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/work_budget.h"
#include "screenshot/png_encoder.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "support/byte_io.h"
#include "testing/client_harness.h"
#include "testing/stamped_image.h"

namespace qv {
namespace {

using testing::ClientHarness;
using testing::Content;
using testing::ImageShape;

// The length counts the data alone; a chunk takes 12 + length bytes of the file, with 4 each for
// the length field, the type and the CRC.
struct Chunk {
  std::string type;
  std::uint32_t length;
  bool crcGood;
};

// Walks the chunks from just past the 8-byte signature, each step landing on the next length
// field.
std::vector<Chunk> Chunks(const std::uint8_t* file, std::size_t size) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= size) {
    const std::uint32_t length = LoadU32BE(file + at);
    // A chunk claiming more bytes than remain ends the walk before its data is read; the position
    // then stays short of the size and the check after the loop fails.
    if (at + 12 + length > size) break;
    // The CRC covers type and data but not the length field, hence the start at + 4 and the count
    // of length + 4.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, file + at + 4, length + 4));
    chunks.push_back({std::string(reinterpret_cast<const char*>(file + at + 4), 4), length,
                      crc == LoadU32BE(file + at + 8 + length)});
    at += 12 + length;
  }
  EXPECT_EQ(at, size) << "chunks fill the file exactly";
  return chunks;
}

TEST(PngEncoderNativeTest, ReaderShowsTheStampedPicture) {
  const ImageShape shapes[] = {
      {1, 1, 0, 0, 0, 0, Content::kNoise},
      {308, 232, 10, 10, 10, 96, Content::kScene},
      {640, 480, 10, 10, 10, 96, Content::kScene},
      {200, 300, 0, 0, 0, 0, Content::kNoise},
  };
  for (const ImageShape& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.sampledWidth) + " x " + std::to_string(shape.sampledHeight));
    ClientHarness h;
    ScreenshotTask& task = h.client.screenshots.tasks[0];
    task.image = testing::NewStampedImage(h.platform, shape);
    task.type = 2;
    const ScreenImage& image = *task.image;
    // The rows are copied before encoding because the canvas holds the finished file afterwards.
    const std::vector<std::uint8_t> rows(image.canvas, image.canvas + image.canvasSize);
    const std::uint32_t width = std::uint32_t{shape.marginLeft} + shape.sampledWidth + shape.marginRight;
    const std::uint32_t height = std::uint32_t{shape.marginTop} + shape.sampledHeight + shape.marginBottom;
    // Each pass gets a fresh budget; the limit of 1000 turns a stage that never finishes into a
    // failed assertion instead of a hang.
    for (int pass = 0; pass < 1000 && task.type == 2; ++pass) {
      WorkBudget budget(h.platform, 1000);
      EncodePng(h.client, h.Context(), task, budget);
    }
    ASSERT_EQ(task.type, 3);

    const std::uint8_t* file = image.canvas;
    const std::vector<Chunk> chunks = Chunks(file, image.pngSize);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    for (const Chunk& c : chunks) EXPECT_TRUE(c.crcGood) << c.type;
    // 57 is the signature (8), the whole IHDR (12 + 13), the IDAT's frame (12) and the empty IEND
    // (12).
    EXPECT_EQ(image.pngSize, chunks[1].length + 57u);

    png_image reader;
    std::memset(&reader, 0, sizeof reader);
    reader.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&reader, file, image.pngSize)) << reader.message;
    EXPECT_EQ(reader.width, width);
    EXPECT_EQ(reader.height, height);
    // Until it is overwritten below, the format is the one libpng found in the file; afterwards it
    // selects the output layout.
    EXPECT_EQ(reader.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
    reader.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> shown(PNG_IMAGE_SIZE(reader));
    ASSERT_TRUE(png_image_finish_read(&reader, nullptr, shown.data(), 0, nullptr)) << reader.message;
    png_image_free(&reader);

    std::vector<std::uint8_t> expected;  // the rows without their filter bytes
    // One filter byte, then three bytes per pixel: the 308-wide shape with margins of 10 is 328
    // pixels across, so 985 bytes a row.
    const std::size_t row = 1 + 3 * std::size_t{width};
    for (std::size_t y = 0; y < height; ++y)
      expected.insert(expected.end(), rows.begin() + y * row + 1, rows.begin() + (y + 1) * row);
    EXPECT_TRUE(shown == expected) << "decoded picture differs from the stamped rows";

    ReleaseScreenImage(h.platform, task.image);
    task = ScreenshotTask{};
    // With the image released, a count of zero shows that the encoder's stream was freed too.
    EXPECT_EQ(h.platform.LiveBlocks(), 0u);
  }
}

// A fault in the compressor on its own thread (here: rows it cannot read) is caught by that
// thread's guard: the game's thread reports it as a fault of the frame's work is reported and
// ends the task; the process goes on, and nothing of the stage is left allocated.
TEST(PngEncoderNativeTest, FaultOnTheCompressorsThreadEndsOnlyTheTask) {
  for (const int ignore : {0, 1}) {
    SCOPED_TRACE("QV_IGNORE " + std::to_string(ignore));
    ClientHarness h;
    h.platform.AllowThreads();
    h.client.settings.ignore = ignore;
    ScreenshotTask& task = h.client.screenshots.tasks[0];
    task.image = testing::NewStampedImage(h.platform, ImageShape{64, 64, 0, 0, 0, 0, Content::kNoise});
    task.type = 2;
    ScreenImage& image = *task.image;
    const std::size_t length = (image.canvasSize + 4095) / 4096 * 4096;
    void* unreadable = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    std::uint8_t* const rows = image.canvas;
    image.canvas = static_cast<std::uint8_t*>(unreadable);
    const std::size_t imageBlocks = h.platform.LiveBlocks();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (task.type == 2 && std::chrono::steady_clock::now() < end) {
      WorkBudget budget(h.platform, 1000);
      EncodePng(h.client, h.Context(), task, budget);
    }
    image.canvas = rows;
    munmap(unreadable, length);
    EXPECT_EQ(h.platform.ThreadsStarted(), 1);
    EXPECT_EQ(h.platform.CaughtFaults(), 1);
    EXPECT_EQ(task.type, 99);
    EXPECT_EQ(task.png, nullptr);
    EXPECT_EQ(h.platform.LiveBlocks(), imageBlocks);
    EXPECT_EQ(h.game.Printed("O/S Exception Notice"), ignore != 1) << h.game.Transcript();
    ReleaseScreenImage(h.platform, task.image);
    task = ScreenshotTask{};
  }
}

}  // namespace
}  // namespace qv
