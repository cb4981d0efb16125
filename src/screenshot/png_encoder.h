// PNG encoding of a stamped screenshot: the canvas's rows become one IDAT of zlib data in a
// minimal PNG file, written back into the canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;
struct ScreenshotTask;
class WorkBudget;

// Bytes of a PNG file around its zlib stream: signature, IHDR, the IDAT's frame, IEND.
inline constexpr std::uint32_t kPngOverhead = 57;
// Canvas bytes handed to deflate per step. The cost of a step depends on the picture: a few
// microseconds for one colour, up to about 0.2 ms for a dithered picture of two or four byte
// values, where deflate's match search works hardest (bench/screenshot_bench.cpp measures it).
// The steps are small so that a pass overruns its budget by little.
inline constexpr std::uint32_t kDeflateStepBytes = 1024;
// Stage 2 of a task, in steps while the pass's budget lasts: the task stays in stage 2 (task.png
// holds the stream) until the whole canvas is compressed. The stream is written straight into its
// place in the file, laid out in the pixels buffer; with the last step the frame goes around it and
// the two buffers change places, so that the canvas holds the file (canvasSize = pngSize), the
// upload starts from chunk 0 and the task moves to stage 3. The file is byte for byte the one of a
// single compress call, however the steps fall. On failure it prints the reason and ends the task
// (type 99).
void EncodePng(Client& client, GameContext* context, ScreenshotTask& task, WorkBudget& budget);
// Where the platform can make a thread, the stream is made there instead while the game plays,
// and the pass after it has ended frames the file and moves the task on; the file is the same.
//
// Frees whatever an unfinished encoding of the task holds (a task that ends or is dropped); a
// compressor still at work is stopped and waited for first.
void ReleasePngEncoding(Client& client, ScreenshotTask& task);
// True while the task's stream is being made on a thread of its own.
bool PngCompressorRunning(const ScreenshotTask& task);
// Writes the PNG file into destination[totalLength]; the compressed data are totalLength - 57.
void WritePng(std::uint8_t* destination, std::uint32_t totalLength, const std::uint8_t* compressed, std::uint32_t width,
              std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType, std::uint8_t compressionMethod,
              std::uint8_t filterMethod, std::uint8_t interlaceMethod);
// The same file around a stream that already lies in place at destination + 41, with the IDAT's
// CRC (over "IDAT" and the stream) computed by the caller.
void WritePngFrame(std::uint8_t* destination, std::uint32_t totalLength, std::uint32_t width, std::uint32_t height,
                   std::uint8_t bitDepth, std::uint8_t colourType, std::uint8_t compressionMethod,
                   std::uint8_t filterMethod, std::uint8_t interlaceMethod, std::uint32_t idatCrc);
std::uint32_t PngCrc(const std::uint8_t* bytes, std::size_t length);
// The CRC of the bytes before and these together, from the CRC of the bytes before (0 for none).
std::uint32_t PngCrcContinue(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length);

}  // namespace qv
