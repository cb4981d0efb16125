// Screen capture: reads a rectangle of the game's picture into a ScreenImage's sampled rows,
// either from the primary display surface (the platform's display operations) or through the
// game's own read-back function (QV_HOST_READ_BACK). Neither prints; each reports through its result
// and the caller's 256-byte message text.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;
struct ScreenImage;

inline constexpr std::size_t kCaptureMessageSize = 256;

// A capture in parts, for the screenshot task that spreads one over passes so that no frame does
// more than its budget: the canvas is made and cleared beforehand (so that its pages are there
// when the take writes them), a pass takes the picture (the surface's rows copied under its
// lock, or the game's read-back), and later steps sample and convert the rows. However large the request, the take's
// buffers hold only what the screen can show of it: the sampled picture of the rectangle cut to
// the window or screen, and of its rows only those the sampling reads that lie on the surface.
struct CaptureSteps {
  bool pixelsZero = false;    // pixels hold only zeros
  bool canvasZero = false;    // the canvas holds only zeros
  std::uint32_t cleared = 0;  // bytes of the canvas cleared so far
  // Sampling that a take has left to do.
  bool sampling = false;
  bool surface = false;  // the surface's rows (else the read-back's)
  bool bgr = false;      // the read-back's pixels are blue, green, red
  std::uint8_t rate = 1;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t nextRow = 0;
  bool varied = false;  // two different pixels written (the surface way's solid rule)
  // The surface way's canvas: sampled rows [firstRow, endRow) of rowBytes each, the rectangle's
  // columns [firstColumn, endColumn) that lie on the surface; the rest of the picture converts
  // as all-zero pixels.
  std::uint32_t firstRow = 0;
  std::uint32_t endRow = 0;
  std::uint32_t firstColumn = 0;
  std::uint32_t endColumn = 0;
  std::size_t rowBytes = 0;
  PaletteColor palette[256];
};

// The five numbers a capture is made with: the rectangle's size, its place (percent of the room
// the window or screen leaves around it) and the sample rate.
struct CaptureRequest {
  std::int32_t width = 640;
  std::int32_t height = 480;
  std::int32_t x = 50;
  std::int32_t y = 50;
  std::int32_t rate = 1;
};

// The canvas for a surface take of the request, as the game's window now cuts it (steps reset).
// False when there is nothing to prepare (no window of ours showing) or it cannot be allocated:
// the take then makes what it needs itself.
bool PrepareSurfaceCanvas(Client& client, const CaptureRequest& request, ScreenImage& image, CaptureSteps& steps);
// The canvas for a read-back of the request on the game's screen as it now is; false as above.
bool PrepareReadBackCanvas(Client& client, GameContext* context, const CaptureRequest& request, ScreenImage& image,
                           CaptureSteps& steps);
// Clears up to maxBytes more of the canvas; true when it holds only zeros.
bool ClearCaptureCanvas(ScreenImage& image, CaptureSteps& steps, std::uint32_t maxBytes);
// The instant of a capture: everything up to and including the copy of the surface's rows (or the
// read-back), without the sampling. 1 when there are rows to sample (steps.sampling), 0 when the
// capture failed (message set as the whole capture sets it).
int TakeSurface(Client& client, const CaptureRequest& request, ScreenImage& image, char* message, CaptureSteps& steps);
int TakeReadBack(Client& client, GameContext* context, const CaptureRequest& request, ScreenImage& image, char* message,
                 CaptureSteps& steps);
// Samples and converts up to maxRows more rows; true when every row is done.
bool SampleCaptureRows(ScreenImage& image, CaptureSteps& steps, std::uint32_t maxRows);
// The result once every row is sampled: the read-back's 1, or the surface's 1 or 0 by the solid
// rule (message then "Captured Solid DDraw Texture").
int FinishCapture(const CaptureSteps& steps, char* message);

// The whole-in-one-call forms of the capture in parts above (TakeSurface or TakeReadBack, then
// SampleCaptureRows until done, then FinishCapture), which the screenshot task runs over passes:
// used by tests and benchmarks only, with the same results. 1 when a picture was taken, 0
// otherwise (message then says why).
int CaptureSurface(Client& client, const CaptureRequest& request, ScreenImage& image, char* message);
int CaptureReadBack(Client& client, GameContext* context, const CaptureRequest& request, ScreenImage& image,
                    char* message);

}  // namespace qv
