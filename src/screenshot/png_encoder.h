// PNG encoding of a stamped screenshot: the canvas's rows become one IDAT of zlib data in a
// minimal PNG file, written back into the canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;
struct ScreenshotTask;

// Stage 2 of a task. Advances the task to stage 3 when the file is complete, or ends it (type 99)
// after a message on failure.
void EncodePng(Client& client, GameContext* context, ScreenshotTask& task);
// Frees whatever an unfinished encoding of the task holds (a task that ends or is dropped).
void ReleasePngEncoding(Client& client, ScreenshotTask& task);
// Writes the PNG file into destination[totalLength]; the compressed data are totalLength - 57.
void WritePng(std::uint8_t* destination, std::uint32_t totalLength, const std::uint8_t* compressed, std::uint32_t width,
              std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType, std::uint8_t compressionMethod,
              std::uint8_t filterMethod, std::uint8_t interlaceMethod);
std::uint32_t PngCrc(const std::uint8_t* bytes, std::size_t length);

}  // namespace qv
