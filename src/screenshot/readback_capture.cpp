// The capture's read-back way: the game's own read-back function (QV_HOST_READ_BACK) fills the
// image's canvas with the requested rectangle cut to the game's screen, bottom row first. The
// sampling and conversion follow in later steps.
#include <algorithm>
#include <cstring>

#include "host/client.h"
#include "platform/platform.h"
#include "screenshot/capture_parts.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screen_image.h"
#include "support/fixed_text.h"

namespace qv {

using capture::AppliedRate;
using capture::BeginSampling;
using capture::CutRequest;
using capture::EnsureCanvas;
using capture::kMaxSide;
using capture::kNoMemory;
using capture::kReadBackBytesPerPixel;
using capture::ReplaceBuffer;
using capture::ResetTake;
using capture::SampledSide;
using capture::SetMessage;
using capture::Side16;
using capture::TakePositionAndRate;

namespace {

constexpr char kNoReadBack[] = "ERROR: NULL glReadPixels Function";
// Format and type (hexadecimal) of a read-back that would write more than 3 bytes a pixel.
constexpr char kUnsupportedFormat[] = "ERROR: Unsupported glReadPixels Format %X Type %X";

// The largest pack alignment a game may leave set (OpenGL allows 1, 2, 4 and 8): the canvas holds
// rows padded to it, so that such a game cannot write past it.
constexpr std::uint64_t kReadBackRowAlignment = 8;

// The read-back's canvas for a take of width x height cut to a screen of that size: rows padded
// to the largest pack alignment, so that a game that pads cannot write past the canvas; the rows
// are read as tightly packed.
std::uint64_t ReadBackCanvasSize(std::int32_t width, std::int32_t height) {
  const std::uint64_t paddedRow =
      (static_cast<std::uint64_t>(width) * kReadBackBytesPerPixel + kReadBackRowAlignment - 1) / kReadBackRowAlignment *
      kReadBackRowAlignment;
  return static_cast<std::uint64_t>(height) * paddedRow;
}

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The game's screen as it now is; a side below 1 when the game does not say.
ScreenSize GameScreen(QvHostQueryFn query) {
  return {static_cast<std::int32_t>(query(QV_HOST_SCREEN_WIDTH, 0)),
          static_cast<std::int32_t>(query(QV_HOST_SCREEN_HEIGHT, 0))};
}

// Pixels for what the screen holds of the request: the sampled picture of the rectangle cut to
// the screen. A buffer large enough is kept (with what it holds); false (message set) when a new
// one cannot be had.
bool HoldPixels(Platform& platform, ScreenImage& image, CaptureSteps& steps, const ScreenSize& cut, std::int32_t rate,
                char* message) {
  const std::uint8_t applied = AppliedRate(rate);
  const std::uint64_t pixelsSize = std::uint64_t{SampledSide(static_cast<std::uint32_t>(cut.height), applied)} *
                                   (std::uint64_t{SampledSide(static_cast<std::uint32_t>(cut.width), applied)} * 3 + 1);
  if (image.pixels != nullptr && image.pixelsCapacity >= pixelsSize) return true;
  steps.pixelsZero = false;
  if (ReplaceBuffer(platform, image.pixels, image.pixelsCapacity, pixelsSize)) return true;
  SetMessage(message, kNoMemory);
  return false;
}

// The sampling writes every byte of the sampled rows, so the pixels are cleared only when the take
// ends before its read-back (they then show a black picture): clearing them before a read-back
// would put a pass over the whole buffer, and its page faults, into the take's step.
void BlackPixels(ScreenImage& image, CaptureSteps& steps) {
  if (!steps.pixelsZero) std::memset(image.pixels, 0, image.pixelsCapacity);
  steps.pixelsZero = true;
}

// Places the rectangle of cut size on the screen by the request's percentages; the image takes
// its size and place.
void PlaceOnScreen(ScreenImage& image, const CaptureRequest& request, const ScreenSize& screen, const ScreenSize& cut,
                   std::int32_t* x, std::int32_t* y) {
  *y = static_cast<std::int32_t>(static_cast<std::int64_t>(request.y) * (screen.height - cut.height) / 100);
  *x = static_cast<std::int32_t>(static_cast<std::int64_t>(request.x) * (screen.width - cut.width) / 100);
  image.width = static_cast<std::uint16_t>(cut.width);
  image.height = static_cast<std::uint16_t>(cut.height);
  image.y = Side16(*y);
  image.x = Side16(*x);
}

// The game's read-back of the placed rectangle into the cleared canvas, in the format the game
// says it reads. False (pixels black, message set) for a format the canvas cannot hold.
bool ReadIntoCanvas(QvHostQueryFn query, QvReadPixelsFn readBack, ScreenImage& image, CaptureSteps& steps,
                    std::int32_t x, std::int32_t y, const ScreenSize& cut, std::uint64_t canvasSize, char* message) {
  // Whatever the game leaves unwritten reads as black, not as an earlier picture.
  if (!steps.canvasZero) std::memset(image.canvas, 0, static_cast<std::size_t>(canvasSize));
  steps.canvasZero = false;
  const auto type = static_cast<std::uint32_t>(query(QV_HOST_PIXEL_TYPE, 0));
  const auto format = static_cast<std::uint32_t>(query(QV_HOST_PIXEL_FORMAT, 0));
  // The canvas holds 3 bytes a pixel: any other format or type would write past it.
  if ((format != QV_GL_RGB && format != QV_GL_BGR) || type != QV_GL_UNSIGNED_BYTE) {
    BlackPixels(image, steps);
    if (message != nullptr) FormatText(message, kCaptureMessageSize, kUnsupportedFormat, format, type);
    return false;
  }
  readBack(x, y, cut.width, cut.height, format, type, image.canvas);
  steps.bgr = format == QV_GL_BGR;
  return true;
}

}  // namespace

bool PrepareReadBackCanvas(Client& client, GameContext* context, const CaptureRequest& request, ScreenImage& image,
                           CaptureSteps& steps) {
  steps.cleared = 0;
  if (context == nullptr || context->HostQuery == nullptr || request.height < 1 || request.width < 1) return false;
  const ScreenSize screen = GameScreen(context->HostQuery);
  if (screen.width < 1 || screen.height < 1) return false;
  const std::uint64_t size = ReadBackCanvasSize(std::min({request.width, kMaxSide, screen.width}),
                                                std::min({request.height, kMaxSide, screen.height}));
  if (!EnsureCanvas(client.platform, image, steps, size)) return false;
  // A canvas the surface's take cleared and then wrote nothing into (it failed before its copy)
  // holds only zeros still: it is not cleared a second time.
  if (steps.canvasZero) steps.cleared = image.canvasCapacity;
  return true;
}

int TakeReadBack(Client& client, GameContext* context, const CaptureRequest& request, ScreenImage& image, char* message,
                 CaptureSteps& steps) {
  ResetTake(steps);
  if (context == nullptr || context->HostQuery == nullptr) {
    SetMessage(message, kNoReadBack);
    return 0;
  }
  CaptureRequest r;
  if (!CutRequest(request, message, &r)) return 0;
  const QvHostQueryFn query = context->HostQuery;
  const ScreenSize screen = GameScreen(query);
  if (screen.width < 1 || screen.height < 1) return 0;

  // Buffers for what the screen holds of the request: the sampled picture of the rectangle cut to
  // the screen, and that rectangle's rows. Until the read-back the image shows a black picture
  // of the request's size (zero pixels).
  Platform& platform = client.platform;
  const ScreenSize cut{std::min(r.width, screen.width), std::min(r.height, screen.height)};
  if (!HoldPixels(platform, image, steps, cut, r.rate, message)) return 0;
  image.height = static_cast<std::uint16_t>(r.height);
  image.width = static_cast<std::uint16_t>(r.width);
  const std::uint64_t canvasSize = ReadBackCanvasSize(cut.width, cut.height);
  if (!EnsureCanvas(platform, image, steps, canvasSize)) {
    BlackPixels(image, steps);
    SetMessage(message, kNoMemory);
    return 0;
  }
  const std::uint8_t rate = TakePositionAndRate(image, r);

  const auto readBack = reinterpret_cast<QvReadPixelsFn>(query(QV_HOST_READ_BACK, 0));
  if (readBack == nullptr) {
    BlackPixels(image, steps);
    return 0;
  }
  std::int32_t x = 0;
  std::int32_t y = 0;
  PlaceOnScreen(image, r, screen, cut, &x, &y);
  if (!ReadIntoCanvas(query, readBack, image, steps, x, y, cut, canvasSize, message)) return 0;

  image.sampledWidth = SampledSide(image.width, rate);
  image.sampledHeight = SampledSide(image.height, rate);
  BeginSampling(steps, false, rate);
  steps.pixelsZero = false;
  return 1;
}

}  // namespace qv
