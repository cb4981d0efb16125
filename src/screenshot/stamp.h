// Screenshot stamping: the framed picture with five text lines under it, drawn in the client's
// two bitmap fonts, laid out in the image's canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/game_context.h"
#include "support/fixed_text.h"

#if defined(_WIN32)
// <windows.h> maps DrawText to its ANSI function; here the name is the stamp's own. A file that
// needs both includes <windows.h> first.
#undef DrawText
#endif

namespace qv {

struct Client;
struct ScreenImage;
struct ScreenshotTask;

struct StampLines {
  FixedText<256> line[5];  // lines 1 to 5 at indexes 0 to 4
};

// Lines 1 to 3 for the task: the game and map, whose screenshot (player or server request) and
// when, and the player's identity and name.
void ComposeStampLines(Client& client, GameContext* context, const ScreenshotTask& task, StampLines& lines);
// 1, or 0 when the canvas cannot be allocated.
int StampImage(Client& client, ScreenImage& image, const StampLines& lines);
// Draws text into an 11-row band whose top row starts at rowStart (its filter byte), rows of
// rowBytes bytes, from pixel column x; a character that does not fit whole ends the line.
void DrawText(std::uint8_t* rowStart, std::size_t rowBytes, std::int32_t x, const char* text);
void DrawChar(std::uint8_t* rowStart, std::size_t rowBytes, std::int32_t x, std::uint8_t byte);

}  // namespace qv
