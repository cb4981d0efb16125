// PNG encoding: the CRC, the file layout, and the streamed compression of a stamped canvas in
// steps spread over passes by the frame budget, which must give the very bytes of zlib's one-call
// compress however the steps and passes fall.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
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

constexpr char kAllocationError[] = "Memory Allocation Error (cl_convertToPng)";
constexpr char kCompressionError[] = "ZLIB Compression Error (cl_convertToPng)";

std::uint32_t ZlibCrc(const std::uint8_t* bytes, std::size_t length) {
  return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(length)));
}

// The CRC one bit at a time: the definition, against which zlib's crc32 is checked too (the
// windows build brings its own in place of zlib's).
std::uint32_t BitwiseCrc(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    c ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

TEST(PngCrcTest, KnownValuesAndAgreesWithZlib) {
  const auto crc = [](const char* text) {
    return PngCrc(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
  };
  EXPECT_EQ(crc("IEND"), 0xAE426082u);
  EXPECT_EQ(crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc(""), 0u);
  std::vector<std::uint8_t> bytes(5000);
  std::uint32_t state = 7;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((state = state * 214013u + 2531011u) >> 16);
  for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 256u, 4999u, 5000u}) {
    EXPECT_EQ(PngCrc(bytes.data(), length), ZlibCrc(bytes.data(), length)) << length;
    EXPECT_EQ(ZlibCrc(bytes.data(), length), BitwiseCrc(bytes.data(), length)) << length;
  }
  EXPECT_EQ(crc32(0x12345678, Z_NULL, 0), 0u) << "zlib's start value";
  // Long runs are folded 64 and 16 bytes at a time and end byte by byte: every length around those
  // boundaries, from unaligned starts, and continued from a CRC in pieces of every size.
  for (std::size_t start = 0; start < 4; ++start) {
    for (std::size_t length = 0; length < 300; ++length) {
      ASSERT_EQ(PngCrc(bytes.data() + start, length), ZlibCrc(bytes.data() + start, length))
          << "start " << start << ", length " << length;
    }
  }
  for (std::size_t piece : {1u, 15u, 16u, 63u, 64u, 65u, 1000u}) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      crc = PngCrcContinue(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(crc, ZlibCrc(bytes.data(), bytes.size())) << "pieces of " << piece;
  }
  const std::vector<std::uint8_t> zeros(1 << 20), ones(1 << 20, 0xFF);
  EXPECT_EQ(PngCrc(zeros.data(), zeros.size()), ZlibCrc(zeros.data(), zeros.size()));
  EXPECT_EQ(PngCrc(ones.data(), ones.size()), ZlibCrc(ones.data(), ones.size()));
}

TEST(WritePngTest, LayoutOfTheTable) {
  const std::uint8_t data[5] = {0x78, 0x9C, 0x01, 0x02, 0x03};
  std::vector<std::uint8_t> file(57 + sizeof data, 0xEE);
  WritePng(file.data(), static_cast<std::uint32_t>(file.size()), data, 0x01020304, 700, 8, 2, 0, 0, 0);

  const std::uint8_t head[] = {137, 80, 78, 71, 13, 10, 26, 10, 0,   0, 0, 13, 'I', 'H', 'D',
                               'R', 1,  2,  3,  4,  0,  0,  2,  188, 8, 2, 0,  0,   0};
  ASSERT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 29), std::vector<std::uint8_t>(head, head + 29));
  EXPECT_EQ(LoadU32BE(&file[29]), ZlibCrc(&file[12], 17)) << "IHDR CRC over type and data";
  EXPECT_EQ(LoadU32BE(&file[33]), 5u);
  EXPECT_EQ(std::memcmp(&file[37], "IDAT", 4), 0);
  EXPECT_EQ(std::memcmp(&file[41], data, 5), 0);
  EXPECT_EQ(LoadU32BE(&file[46]), ZlibCrc(&file[37], 4 + 5)) << "IDAT CRC over type and data";
  const std::uint8_t tail[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 50, file.end()), std::vector<std::uint8_t>(tail, tail + 12));

  // An empty stream still makes a well-framed file; a length below the frame writes nothing.
  std::vector<std::uint8_t> empty(57);
  WritePng(empty.data(), 57, nullptr, 1, 1, 8, 2, 0, 0, 0);
  EXPECT_EQ(LoadU32BE(&empty[33]), 0u);
  EXPECT_EQ(LoadU32BE(&empty[41]), ZlibCrc(&empty[37], 4));
  EXPECT_EQ(std::memcmp(&empty[45], tail, 12), 0);
  std::vector<std::uint8_t> tooShort(56, 0xEE);
  WritePng(tooShort.data(), 56, data, 1, 1, 8, 2, 0, 0, 0);
  EXPECT_EQ(tooShort, std::vector<std::uint8_t>(56, 0xEE));
}

class EncodePngTest : public ::testing::Test {
 protected:
  ScreenshotTask& Task() { return h.client.screenshots.tasks[0]; }
  // Puts a stamped image of the shape into the task, ready for stage 2; returns its rows.
  std::vector<std::uint8_t> Prepare(const ImageShape& shape) {
    Task() = ScreenshotTask{};
    Task().image = testing::NewStampedImage(h.platform, shape);
    Task().type = 2;
    Task().upload.nextChunk = 7;
    return std::vector<std::uint8_t>(Task().image->canvas, Task().image->canvas + Task().image->canvasSize);
  }
  // One pass of the stage with the client's frame budget.
  void Pass() {
    WorkBudget budget(h.platform, static_cast<std::uint32_t>(h.client.settings.frameBudget));
    EncodePng(h.client, h.Context(), Task(), budget);
  }
  // Runs passes until the task leaves stage 2; returns the number of passes.
  int Run() {
    int passes = 0;
    while (Task().type == 2 && passes < 100000) {
      Pass();
      ++passes;
    }
    return passes;
  }
  void Drop() {
    ReleasePngEncoding(h.client, Task());
    ReleaseScreenImage(h.platform, Task().image);
    Task() = ScreenshotTask{};
  }
  void TearDown() override {
    Drop();
    EXPECT_EQ(h.platform.LiveBlocks(), 0u);
  }
  ClientHarness h;
};

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& rows) {
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  out.resize(size);
  return out;
}

// Every content and size, with the clock standing still (the whole stage in one pass), moving
// a little on every read (a few steps per pass) and leaping (one step per pass): the same file,
// byte for byte the one of one compress call.
TEST_F(EncodePngTest, FileIsTheOneOfOneCompressCallHoweverThePassesFall) {
  struct Case {
    const char* name;
    ImageShape shape;
  };
  const Case cases[] = {
      {"one pixel, no margins", {1, 1, 0, 0, 0, 0, Content::kScene}},
      {"exactly one step", {682, 1, 0, 0, 0, 0, Content::kScene}},  // 2047 + 1 bytes
      {"one step and a little", {341, 65, 0, 0, 0, 0, Content::kNoise}},
      {"server request size", {308, 232, 10, 10, 10, 96, Content::kScene}},
      {"player size", {640, 480, 10, 10, 10, 96, Content::kScene}},
      {"incompressible, canvas grows", {200, 300, 0, 0, 0, 0, Content::kNoise}},
      {"two-value dither", {320, 240, 10, 10, 10, 96, Content::kDither2}},
      {"four-value dither", {320, 240, 10, 10, 10, 96, Content::kDither4}},
      {"one colour", {640, 480, 10, 10, 10, 96, Content::kOneColour}},
      {"black", {320, 240, 10, 10, 10, 96, Content::kFlat}},
  };
  enum class Clock { kStill, kCreeping, kLeaping };
  for (const Case& c : cases) {
    for (const Clock clock : {Clock::kStill, Clock::kCreeping, Clock::kLeaping}) {
      SCOPED_TRACE(std::string(c.name) + (clock == Clock::kStill      ? ", clock still"
                                          : clock == Clock::kCreeping ? ", clock creeping"
                                                                      : ", clock leaping"));
      const std::vector<std::uint8_t> rows = Prepare(c.shape);
      const std::vector<std::uint8_t> expected = Compress(rows);
      const std::uint32_t width = c.shape.marginLeft + c.shape.sampledWidth + c.shape.marginRight;
      const std::uint32_t height = c.shape.marginTop + c.shape.sampledHeight + c.shape.marginBottom;
      // Deflate steps; the last one also frames the file.
      const std::size_t steps = std::max<std::size_t>((rows.size() + kDeflateStepBytes - 1) / kDeflateStepBytes, 1);
      if (clock == Clock::kCreeping) {
        h.client.settings.frameBudget = 100;
        h.platform.SetMicrosecondsStep(9);  // 12 steps per pass
      } else if (clock == Clock::kLeaping) {
        h.platform.SetMicrosecondsStep(5000000);
      }

      const int passes = Run();
      ASSERT_EQ(Task().type, 3);
      EXPECT_EQ(Task().png, nullptr);
      EXPECT_EQ(Task().upload.nextChunk, 0u);
      if (clock == Clock::kStill) {
        EXPECT_EQ(passes, 1);
      } else if (clock == Clock::kLeaping) {
        EXPECT_EQ(static_cast<std::size_t>(passes), steps) << "one step per pass";
      } else {
        EXPECT_LT(static_cast<std::size_t>(passes), steps / 8 + 2);
        EXPECT_GE(static_cast<std::size_t>(passes), steps / 13);
      }

      const ScreenImage& image = *Task().image;
      ASSERT_EQ(image.pngSize, expected.size() + 57);
      std::vector<std::uint8_t> file(expected.size() + 57);
      WritePng(file.data(), static_cast<std::uint32_t>(file.size()), expected.data(), width, height, 8, 2, 0, 0, 0);
      EXPECT_TRUE(std::equal(file.begin(), file.end(), image.canvas)) << "byte for byte the file of one compress call";
      EXPECT_GE(image.canvasCapacity, image.pngSize);
      EXPECT_EQ(image.canvasSize, image.pngSize) << "the canvas holds the file";
      EXPECT_TRUE(h.game.printed.empty());
      Drop();
      EXPECT_EQ(h.platform.LiveBlocks(), 0u);
      h.client.settings.frameBudget = kDefaultFrameBudgetMicroseconds;
      h.platform.MicrosecondsFollowTick();
    }
  }
}

// The stream is written in place in the pixels buffer, which then holds the file and becomes the
// canvas; the rows' buffer becomes pixels. A pixels buffer already big enough for the file is kept
// (nothing is allocated for the file), a smaller one is replaced by one of the file's bound.
TEST_F(EncodePngTest, BuffersGrowOnlyWhenTooSmall) {
  const ImageShape shape{308, 232, 10, 10, 10, 96, Content::kScene};
  Prepare(shape);
  ScreenImage& image = *Task().image;
  const std::uint32_t fileBound = image.canvasSize + image.canvasSize / 100 + 16 + 57;
  h.platform.Free(image.pixels);
  image.pixels = static_cast<std::uint8_t*>(h.platform.Allocate(fileBound));
  image.pixelsCapacity = fileBound;
  std::uint8_t* const pixels = image.pixels;
  std::uint8_t* const canvas = image.canvas;
  const std::uint32_t rowsCapacity = image.canvasCapacity;
  Run();
  ASSERT_EQ(Task().type, 3);
  EXPECT_EQ(image.canvas, pixels) << "the file lies where the stream was written";
  EXPECT_EQ(image.canvasCapacity, fileBound);
  EXPECT_EQ(image.pixels, canvas) << "the rows' buffer is kept, as pixels";
  EXPECT_EQ(image.pixelsCapacity, rowsCapacity);

  Drop();
  Prepare(shape);
  Task().image->pixelsCapacity = fileBound - 1;  // too small: replaced by a buffer of the bound
  Run();
  ASSERT_EQ(Task().type, 3);
  EXPECT_EQ(Task().image->canvasCapacity, fileBound);
}

// Every allocation of the stage, failed in turn: the buffer of the file's bound and the stream's
// block say "Memory Allocation Error", zlib's own state "ZLIB Compression Error". All are made in
// the first pass (the file grows in place, past the rows' size too). Each ends the task with
// nothing left allocated but the image.
TEST_F(EncodePngTest, EachAllocationFailureEndsTheTask) {
  h.platform.SetMicrosecondsStep(5000000);                        // one step per pass
  const ImageShape shape{200, 300, 0, 0, 0, 0, Content::kNoise};  // many steps; the file outgrows the rows
  const std::size_t rows = Prepare(shape).size();
  const std::size_t before = h.platform.AllocationCount();
  const int deflatePasses = static_cast<int>((rows + kDeflateStepBytes - 1) / kDeflateStepBytes);
  EXPECT_EQ(Run(), deflatePasses);
  ASSERT_EQ(Task().type, 3);
  ASSERT_GT(Task().image->pngSize, rows);
  const std::size_t total = h.platform.AllocationCount() - before;
  ASSERT_GE(total, 3u);  // bound, stream block, zlib's state (one or more)
  Drop();

  for (std::size_t n = 0; n < total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Prepare(shape);
    const std::size_t imageBlocks = h.platform.LiveBlocks();
    h.game.ClearRecords();
    h.platform.FailAllocationAfter(n);
    const int ran = Run();
    h.platform.AllowAllocations();
    EXPECT_EQ(Task().type, 99);
    EXPECT_EQ(Task().png, nullptr);
    const char* expected = n < 2 ? kAllocationError : kCompressionError;
    EXPECT_EQ(h.game.printed.size(), 1u);
    EXPECT_TRUE(h.game.Printed(expected)) << h.game.Transcript();
    EXPECT_EQ(ran, 1);
    EXPECT_LE(h.platform.LiveBlocks(), imageBlocks);
    Drop();
    EXPECT_EQ(h.platform.LiveBlocks(), 0u);
  }
}

TEST_F(EncodePngTest, ReleaseMidStreamFreesTheStream) {
  const ImageShape shape{640, 480, 10, 10, 10, 96, Content::kScene};
  const std::vector<std::uint8_t> rows = Prepare(shape);
  const std::size_t imageBlocks = h.platform.LiveBlocks();
  h.platform.SetMicrosecondsStep(5000000);  // one step per pass
  Pass();
  Pass();
  ASSERT_EQ(Task().type, 2);
  ASSERT_NE(Task().png, nullptr);
  EXPECT_GT(h.platform.LiveBlocks(), imageBlocks);

  ReleasePngEncoding(h.client, Task());
  EXPECT_EQ(Task().png, nullptr);
  EXPECT_EQ(h.platform.LiveBlocks(), imageBlocks) << "the image keeps its buffers, the stream is gone";
  ReleasePngEncoding(h.client, Task());  // nothing left: no effect

  // A task still in stage 2 starts its stream again and still gives the right file.
  Run();
  ASSERT_EQ(Task().type, 3);
  const std::vector<std::uint8_t> expected = Compress(rows);
  ASSERT_EQ(Task().image->pngSize, expected.size() + 57);
  EXPECT_EQ(std::memcmp(Task().image->canvas + 41, expected.data(), expected.size()), 0);
}

// Passes until the compressor on its own thread has ended and the stage is over (20 s at most).
void RunWhileCompressing(const std::function<void()>& pass, const ScreenshotTask& task) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (task.type == 2 && std::chrono::steady_clock::now() < end) pass();
}

// Where the platform makes a thread, the whole stream is made there: the first pass allocates and
// starts it, later passes only look, and the one after it ended frames the file, the same file as
// one compress call, for every content.
TEST_F(EncodePngTest, OnItsOwnThreadTheFileIsTheSame) {
  h.platform.AllowThreads();
  const ImageShape shapes[] = {
      {1, 1, 0, 0, 0, 0, Content::kScene},           {308, 232, 10, 10, 10, 96, Content::kScene},
      {200, 300, 0, 0, 0, 0, Content::kNoise},       {640, 480, 10, 10, 10, 96, Content::kDither2},
      {640, 480, 10, 10, 10, 96, Content::kDither4}, {640, 480, 10, 10, 10, 96, Content::kOneColour},
  };
  int threads = 0;
  for (const ImageShape& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.sampledWidth) + " x " + std::to_string(shape.sampledHeight) + ", content " +
                 std::to_string(static_cast<int>(shape.content)));
    const std::vector<std::uint8_t> rows = Prepare(shape);
    const std::vector<std::uint8_t> expected = Compress(rows);
    Pass();
    ASSERT_EQ(h.platform.ThreadsStarted(), ++threads);
    RunWhileCompressing([this] { Pass(); }, Task());
    ASSERT_EQ(Task().type, 3);
    EXPECT_EQ(Task().png, nullptr);
    EXPECT_EQ(Task().upload.nextChunk, 0u);
    const ScreenImage& image = *Task().image;
    ASSERT_EQ(image.pngSize, expected.size() + 57);
    std::vector<std::uint8_t> file(expected.size() + 57);
    WritePng(file.data(), static_cast<std::uint32_t>(file.size()), expected.data(),
             shape.marginLeft + shape.sampledWidth + shape.marginRight,
             shape.marginTop + shape.sampledHeight + shape.marginBottom, 8, 2, 0, 0, 0);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), image.canvas)) << "byte for byte the file of one compress call";
    EXPECT_TRUE(h.game.printed.empty());
    Drop();
  }
}

// A task dropped while its compressor works (the slot cleared, the client going away) stops the
// compressor and waits for it before the stream and the buffers go; the sanitizer build sees any
// touch of them after.
TEST_F(EncodePngTest, DroppedWhileCompressingStopsTheCompressorFirst) {
  h.platform.AllowThreads();
  Prepare(ImageShape{1920, 1080, 10, 10, 10, 96, Content::kDither4});  // several hundred ms of work
  const std::size_t imageBlocks = h.platform.LiveBlocks();
  Pass();
  ASSERT_TRUE(PngCompressorRunning(Task()));
  ReleasePngEncoding(h.client, Task());
  EXPECT_FALSE(PngCompressorRunning(Task()));
  EXPECT_EQ(Task().png, nullptr);
  EXPECT_EQ(h.platform.LiveBlocks(), imageBlocks);
  EXPECT_EQ(Task().type, 2);
}

TEST_F(EncodePngTest, TaskWithoutImageEnds) {
  Task().type = 2;
  Pass();
  EXPECT_EQ(Task().type, 99);
  EXPECT_TRUE(h.game.printed.empty());
}

}  // namespace
}  // namespace qv
