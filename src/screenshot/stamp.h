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
// The whole-in-one-call form of the stamp in parts below (BeginStamp, StampRows, StampText), which
// the screenshot task runs over passes: used by tests only, with the same picture.
// 1, or 0 when the canvas cannot be allocated.
int StampImage(Client& client, ScreenImage& image, const StampLines& lines);

// The same stamp in parts, for the screenshot task that spreads it over passes: BeginStamp lays
// out the image and makes its canvas, StampRows paints the frame and the picture a few rows at a
// time, StampText draws the five lines once every row is painted.
struct StampSteps {
  std::size_t rowBytes = 0;
  std::size_t rows = 0;
  std::size_t top = 0;
  std::size_t left = 0;
  std::size_t sampledWidth = 0;
  std::size_t sampledHeight = 0;
  std::size_t separator = 0;  // the grey row under the picture
  std::size_t nextRow = 0;
};
// 1, or 0 when the canvas cannot be allocated (the image is then as it was).
int BeginStamp(Client& client, ScreenImage& image, const StampLines& lines, StampSteps& steps);
// Paints up to maxRows more rows; true when every row is painted.
bool StampRows(ScreenImage& image, StampSteps& steps, std::size_t maxRows);
void StampText(ScreenImage& image, const StampLines& lines, const StampSteps& steps);
// Draws text into an 11-row band whose top row starts at rowStart (its filter byte), rows of
// rowBytes bytes, from pixel column x; a character that does not fit whole ends the line.
void DrawText(std::uint8_t* rowStart, std::size_t rowBytes, std::int32_t x, const char* text);
void DrawChar(std::uint8_t* rowStart, std::size_t rowBytes, std::int32_t x, std::uint8_t byte);

}  // namespace qv
