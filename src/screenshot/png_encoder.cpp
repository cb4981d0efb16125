#include "screenshot/png_encoder.h"

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "console/console.h"
#include "game/work_budget.h"
#include "host/client.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "support/byte_io.h"
#include "support/crc32.h"
#include "support/zlib_memory.h"

namespace qv {

// The unfinished encoding of one task: zlib's stream over the canvas rows, writing straight into
// its place in the file, which is laid out in the image's pixels buffer (the stream at offset 41,
// the frame around it once it has ended); how far it has read; and the IDAT's CRC over what it
// has written. Lives at task.png from the first pass of the stage until the file is whole or the
// task is dropped.
//
// When the platform gives it a thread, the whole stream is made there in one go while the game
// plays (the compressor): the game's thread only starts it, looks at `ended` once a pass and
// takes the result, and touches neither the stream nor the image's two buffers in between. The
// compressor allocates nothing (deflate has all its memory from deflateInit) and runs under its
// own fault guard; a fault there ends the task as a fault of the frame's work does.
struct PngEncoding {
  z_stream stream;
  std::uint32_t fed = 0;    // canvas bytes handed to deflate so far
  std::uint32_t bound = 0;  // room for the stream in pixels, past the file's head
  std::uint32_t crc = 0;    // IDAT CRC over "IDAT" and the stream's first crcBytes bytes
  std::uint32_t crcBytes = 0;

  // The compressor's side: what it reads and writes, how it ended, and the stop it obeys.
  void* compressor = nullptr;  // the thread's handle; null when the stage runs in steps
  Platform* platform = nullptr;
  const std::uint8_t* rows = nullptr;
  std::uint32_t rowsSize = 0;
  std::uint8_t* out = nullptr;
  bool failed = false;   // zlib refused a step (written before ended)
  bool faulted = false;  // the guard caught a fault (written before ended)
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
};

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint32_t kIhdrDataSize = 13;

constexpr char kAllocationError[] = "Memory Allocation Error (cl_convertToPng)";
constexpr char kCompressionError[] = "ZLIB Compression Error (cl_convertToPng)";

void Fail(Client& client, GameContext* context, ScreenshotTask& task, const char* message) {
  ReleasePngEncoding(client, task);
  ConsoleMessage(client, context, 0, "%s", message);
  task.type = 99;
}

// Makes buffer hold at least size bytes; its old contents are not kept. False (buffer then
// empty) when it cannot be had.
bool Reserve(Allocator& allocator, std::uint8_t*& buffer, std::uint32_t& capacity, std::uint64_t size) {
  if (capacity >= size) return true;
  allocator.Free(buffer);
  buffer = nullptr;
  capacity = 0;
  if (size > UINT32_MAX || size > SIZE_MAX) return false;
  buffer = static_cast<std::uint8_t*>(allocator.Allocate(static_cast<std::size_t>(size)));
  if (buffer == nullptr) return false;
  capacity = static_cast<std::uint32_t>(size);
  return true;
}

// Offset of the IDAT's data (the stream) in the file.
constexpr std::uint32_t kIdatDataOffset = 41;

// The first pass: room for the whole file in pixels (the stream's worst case and the frame) and a
// fresh deflate stream with the settings of zlib's one-call compress, so the stream is byte for
// byte the one that call gives.
bool BeginEncoding(Client& client, GameContext* context, ScreenshotTask& task) {
  ScreenImage& image = *task.image;
  const std::uint64_t bound = std::uint64_t{image.canvasSize} + image.canvasSize / 100 + 16;
  if (!Reserve(client.platform, image.pixels, image.pixelsCapacity, bound + kPngOverhead)) {
    Fail(client, context, task, kAllocationError);
    return false;
  }
  void* block = client.platform.Allocate(sizeof(PngEncoding));
  if (block == nullptr) {
    Fail(client, context, task, kAllocationError);
    return false;
  }
  PngEncoding* png = new (block) PngEncoding();
  task.png = png;
  png->bound = static_cast<std::uint32_t>(bound);
  std::memset(&png->stream, 0, sizeof png->stream);
  UseClientMemory(png->stream, client.platform);
  if (deflateInit2(&png->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // zlib's own allocations failed (it has freed what it had): zlib reports the error.
    Fail(client, context, task, kCompressionError);
    return false;
  }
  png->stream.next_out = image.pixels + kIdatDataOffset;
  png->stream.avail_out = png->bound;
  png->crc = PngCrcContinue(0, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
  return true;
}

// The stream has ended in place: the frame goes around it, and the buffer that holds the file
// becomes the canvas while the stamped rows' buffer, no longer needed, becomes pixels.
void FinishFile(Client& client, ScreenshotTask& task, std::uint32_t compressedSize) {
  ScreenImage& image = *task.image;
  image.pngSize = compressedSize + kPngOverhead;
  const std::uint32_t width = std::uint32_t{image.marginLeft} + image.sampledWidth + image.marginRight;
  const std::uint32_t height = std::uint32_t{image.marginTop} + image.sampledHeight + image.marginBottom;
  WritePngFrame(image.pixels, image.pngSize, width, height, 8, 2, 0, 0, 0, task.png->crc);
  std::swap(image.pixels, image.canvas);
  std::swap(image.pixelsCapacity, image.canvasCapacity);
  image.canvasSize = image.pngSize;
  ReleasePngEncoding(client, task);
  task.upload.nextChunk = 0;
  task.type += 1;
}

enum class Deflated { kMore, kEnded, kFailed };

// Deflate over the next step bytes of the rows (or what is left of them), then the IDAT's CRC
// over what came out; the step that takes the last byte ends the stream.
Deflated DeflateRows(PngEncoding& png, const std::uint8_t* rows, std::uint32_t size, std::uint8_t* out,
                     std::uint32_t stepBytes) {
  z_stream& stream = png.stream;
  const std::uint32_t remaining = size - png.fed;
  const std::uint32_t step = remaining < stepBytes ? remaining : stepBytes;
  const bool last = step == remaining;
  stream.next_in = step != 0 ? const_cast<std::uint8_t*>(rows) + png.fed : Z_NULL;
  stream.avail_in = step;
  const int result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
  png.fed += step - stream.avail_in;
  stream.next_in = Z_NULL;
  // The room in pixels exceeds zlib's worst case, so every step is taken whole and the last one
  // ends the stream; anything else is zlib's error.
  const bool taken = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
  if (!taken || stream.total_out > png.bound) return Deflated::kFailed;
  const auto produced = static_cast<std::uint32_t>(stream.total_out);
  png.crc = PngCrcContinue(png.crc, out + png.crcBytes, produced - png.crcBytes);
  png.crcBytes = produced;
  return last ? Deflated::kEnded : Deflated::kMore;
}

// One step of the stage on the game's thread: a few KiB of the canvas; the last step finishes the
// stream and the file. False when the stage is over (the file is whole, or zlib failed and the
// task has been ended).
bool DeflateStep(Client& client, GameContext* context, ScreenshotTask& task) {
  ScreenImage& image = *task.image;
  PngEncoding& png = *task.png;
  if (png.fed > image.canvasSize) {  // the rows changed under the stream: it cannot go on
    Fail(client, context, task, kCompressionError);
    return false;
  }
  switch (DeflateRows(png, image.canvas, image.canvasSize, image.pixels + kIdatDataOffset, kDeflateStepBytes)) {
    case Deflated::kMore:
      return true;
    case Deflated::kEnded:
      FinishFile(client, task, png.crcBytes);
      return false;
    case Deflated::kFailed:
      break;
  }
  Fail(client, context, task, kCompressionError);
  return false;
}

// Rows the compressor takes between two looks at its stop: large enough that looking costs
// nothing, small enough that a stop is obeyed within a fraction of a millisecond.
constexpr std::uint32_t kCompressorStepBytes = 64 * 1024;

void CompressAll(void* argument) {
  auto& png = *static_cast<PngEncoding*>(argument);
  for (;;) {
    if (png.stop.load(std::memory_order_relaxed)) return;
    const Deflated step = DeflateRows(png, png.rows, png.rowsSize, png.out, kCompressorStepBytes);
    if (step == Deflated::kEnded) return;
    if (step == Deflated::kFailed) {
      png.failed = true;
      return;
    }
  }
}

void CompressorMain(void* argument) {
  auto& png = *static_cast<PngEncoding*>(argument);
  png.faulted = !png.platform->RunGuarded(&CompressAll, &png);
  png.ended.store(true, std::memory_order_release);
}

// Hands the whole stream to a thread of its own; false (nothing changed) when none can be made,
// and the stage then runs in steps on the game's thread.
bool StartCompressor(Platform& platform, ScreenshotTask& task) {
  ScreenImage& image = *task.image;
  PngEncoding& png = *task.png;
  png.platform = &platform;
  png.rows = image.canvas;
  png.rowsSize = image.canvasSize;
  png.out = image.pixels + kIdatDataOffset;
  png.compressor = platform.StartThread(&CompressorMain, &png);
  return png.compressor != nullptr;
}

// The compressor's result once it has ended: the file framed, or the task ended as zlib's
// failure or as a fault (reported as the frame's guard reports one). Nothing while it works.
void CollectCompressor(Client& client, GameContext* context, ScreenshotTask& task) {
  PngEncoding& png = *task.png;
  if (!png.ended.load(std::memory_order_acquire)) return;
  client.platform.JoinThread(png.compressor);
  png.compressor = nullptr;
  if (png.faulted) {
    ReleasePngEncoding(client, task);
    if (client.settings.ignore != 1) ConsoleMessage(client, context, 0, "O/S Exception Notice");
    task.type = 99;
  } else if (png.failed) {
    Fail(client, context, task, kCompressionError);
  } else {
    FinishFile(client, task, png.crcBytes);
  }
}

}  // namespace

void EncodePng(Client& client, GameContext* context, ScreenshotTask& task, WorkBudget& budget) {
  if (task.image == nullptr) {
    ReleasePngEncoding(client, task);
    task.type = 99;
    return;
  }
  if (task.png == nullptr) {
    if (!BeginEncoding(client, context, task)) return;
    if (StartCompressor(client.platform, task)) return;
  }
  if (task.png->compressor != nullptr) {
    CollectCompressor(client, context, task);
    return;
  }
  while (DeflateStep(client, context, task) && budget.TimeLeft()) {
  }
}

bool PngCompressorRunning(const ScreenshotTask& task) { return task.png != nullptr && task.png->compressor != nullptr; }

void ReleasePngEncoding(Client& client, ScreenshotTask& task) {
  if (task.png == nullptr) return;
  if (task.png->compressor != nullptr) {  // stopped within a step, then waited for
    task.png->stop.store(true, std::memory_order_relaxed);
    client.platform.JoinThread(task.png->compressor);
    task.png->compressor = nullptr;
  }
  deflateEnd(&task.png->stream);  // also fine for a stream whose start failed
  task.png->~PngEncoding();
  client.platform.Free(task.png);
  task.png = nullptr;
}

void WritePngFrame(std::uint8_t* destination, std::uint32_t totalLength, std::uint32_t width, std::uint32_t height,
                   std::uint8_t bitDepth, std::uint8_t colourType, std::uint8_t compressionMethod,
                   std::uint8_t filterMethod, std::uint8_t interlaceMethod, std::uint32_t idatCrc) {
  if (destination == nullptr || totalLength < kPngOverhead) return;
  const std::uint32_t compressedSize = totalLength - kPngOverhead;
  std::uint8_t* p = destination;
  std::memcpy(p, kSignature, sizeof kSignature);
  p += sizeof kSignature;

  std::uint8_t* chunk = p;  // IHDR: length, type, 13 bytes of data, CRC of type and data
  StoreU32BE(p, kIhdrDataSize);
  std::memcpy(p + 4, "IHDR", 4);
  StoreU32BE(p + 8, width);
  StoreU32BE(p + 12, height);
  p[16] = bitDepth;
  p[17] = colourType;
  p[18] = compressionMethod;
  p[19] = filterMethod;
  p[20] = interlaceMethod;
  StoreU32BE(p + 21, PngCrc(chunk + 4, 4 + kIhdrDataSize));
  p += 25;

  StoreU32BE(p, compressedSize);  // IDAT: the whole zlib stream, already in place
  std::memcpy(p + 4, "IDAT", 4);
  StoreU32BE(p + 8 + compressedSize, idatCrc);
  p += 12 + std::size_t{compressedSize};

  StoreU32BE(p, 0);  // IEND: no data
  std::memcpy(p + 4, "IEND", 4);
  StoreU32BE(p + 8, PngCrc(p + 4, 4));
}

void WritePng(std::uint8_t* destination, std::uint32_t totalLength, const std::uint8_t* compressed, std::uint32_t width,
              std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType, std::uint8_t compressionMethod,
              std::uint8_t filterMethod, std::uint8_t interlaceMethod) {
  if (destination == nullptr || totalLength < kPngOverhead) return;
  const std::uint32_t compressedSize = totalLength - kPngOverhead;
  if (compressedSize != 0 && compressed == nullptr) return;
  std::uint8_t* data = destination + kIdatDataOffset;
  if (compressedSize != 0) std::memmove(data, compressed, compressedSize);
  std::memcpy(data - 4, "IDAT", 4);
  const std::uint32_t crc = PngCrc(data - 4, std::size_t{4} + compressedSize);
  WritePngFrame(destination, totalLength, width, height, bitDepth, colourType, compressionMethod, filterMethod,
                interlaceMethod, crc);
}

std::uint32_t PngCrc(const std::uint8_t* bytes, std::size_t length) { return PngCrcContinue(0, bytes, length); }

std::uint32_t PngCrcContinue(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
  return Crc32Continue(crc, bytes, length);
}

}  // namespace qv
