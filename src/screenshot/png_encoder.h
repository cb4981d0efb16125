// PNG encoding of a stamped screenshot: the canvas's rows become one IDAT of zlib data in a
// minimal PNG file, written back into the canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;
struct ScreenshotTask;

// Bytes of a PNG file around its zlib stream: signature, IHDR, the IDAT's frame, IEND.
inline constexpr std::uint32_t kPngOverhead = 57;
// Canvas bytes compressed per pass: the stage spreads its compression over passes so that no
// frame of the game waits long for it (2 to 3 ms per slice of a game picture on a current
// desktop processor; bench/screenshot_bench.cpp measures it).
inline constexpr std::uint32_t kPngSliceBytes = 64 * 1024;

// Stage 2 of a task, one slice of the canvas per call: the task stays in stage 2 (task.png holds
// the stream) until the whole canvas is compressed, then the file replaces the canvas's rows,
// the upload starts from chunk 0 and the task moves to stage 3. On failure it prints the reason
// and ends the task (type 99).
void EncodePng(Client& client, GameContext* context, ScreenshotTask& task);
// Frees whatever an unfinished encoding of the task holds (a task that ends or is dropped).
void ReleasePngEncoding(Client& client, ScreenshotTask& task);
// Writes the PNG file into destination[totalLength]; the compressed data are totalLength - 57.
void WritePng(std::uint8_t* destination, std::uint32_t totalLength, const std::uint8_t* compressed, std::uint32_t width,
              std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType, std::uint8_t compressionMethod,
              std::uint8_t filterMethod, std::uint8_t interlaceMethod);
std::uint32_t PngCrc(const std::uint8_t* bytes, std::size_t length);

}  // namespace qv
