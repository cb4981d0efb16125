// The capture's surface way: the game's window found, the primary display surface locked over the
// requested rectangle within it, and the sampled rows that lie on the surface copied into the
// image's canvas under the lock. The sampling and conversion follow in later steps.
#include <algorithm>
#include <cstring>

#include "host/client.h"
#include "platform/platform.h"
#include "screenshot/capture_parts.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screen_image.h"

namespace qv {

using capture::AppliedRate;
using capture::BeginSampling;
using capture::CeilDiv;
using capture::CutRequest;
using capture::EnsureCanvas;
using capture::kMaxSide;
using capture::kNoMemory;
using capture::kSolid;
using capture::ReplaceBuffer;
using capture::ResetTake;
using capture::SampledSide;
using capture::SetMessage;
using capture::Side16;
using capture::SourceBytesPerPixel;
using capture::TakePositionAndRate;

namespace {

constexpr char kNotActive[] = "Application Not Active";
constexpr char kNotShowing[] = "Window Not Showing";
constexpr char kNoDisplay[] = "Unable to Initialize DDraw";
constexpr char kNoInterface[] = "Unable to Query DDraw Interface";
constexpr char kNoCooperation[] = "Unable to Set Cooperative Level";
constexpr char kNoSurface[] = "Unable to Create DDraw Surface";
constexpr char kNoLock[] = "Unable to Lock DDraw Surface";

constexpr std::size_t kSurfaceBytesPerPixel = 4;  // canvas bytes per pixel on the surface way

// The part of the captured rectangle (left, top, width, height in surface coordinates) that lies
// on the locked part of the surface, in the rectangle's own rows and columns: [firstRow, endRow)
// x [firstColumn, endColumn). Empty when none of it does, or the surface cannot be read.
struct OnSurface {
  std::int64_t firstRow = 0;
  std::int64_t endRow = 0;
  std::int64_t firstColumn = 0;
  std::int64_t endColumn = 0;
  bool Empty() const { return firstRow >= endRow || firstColumn >= endColumn; }
};

OnSurface PartOnSurface(const SurfaceView& view, std::int64_t left, std::int64_t top, std::uint32_t width,
                        std::uint32_t height) {
  OnSurface part;
  const std::size_t bytesPerPixel = SourceBytesPerPixel(view.bitsPerPixel);
  if (bytesPerPixel == 0 || view.address == nullptr || view.pitch == 0) return part;
  // Only the pixels of a row that the pitch holds count as the surface's.
  const std::int64_t stride = view.pitch < 0 ? -static_cast<std::int64_t>(view.pitch) : view.pitch;
  const std::int64_t partLeft = view.left;
  const std::int64_t partTop = view.top;
  const std::int64_t partRight =
      partLeft + std::min<std::int64_t>(view.width, stride / static_cast<std::int64_t>(bytesPerPixel));
  const std::int64_t partBottom = partTop + view.height;
  part.firstColumn = std::max<std::int64_t>(left, partLeft) - left;
  part.endColumn = std::min<std::int64_t>(left + width, partRight) - left;
  part.firstRow = std::max<std::int64_t>(top, partTop) - top;
  part.endRow = std::min<std::int64_t>(top + height, partBottom) - top;
  if (part.Empty()) part = OnSurface();
  return part;
}

// The sampled rows of the capture that the canvas holds, copied under the surface's lock: row k
// of the picture samples rectangle row k * rate, and only those of them on the surface, and in
// each only the columns on it, are copied, so the canvas holds no more than the surface shows.
struct RowCopy {
  const std::uint8_t* surface = nullptr;  // row 0 of the locked part
  std::int64_t origin = 0;                // bytes from it to rectangle row 0's first column on the surface
  std::int64_t rowStep = 0;               // pitch * rate
  std::uint8_t* canvas = nullptr;
  std::size_t bytes = 0;       // bytes copied per row (the canvas's row length)
  std::uint32_t firstRow = 0;  // sampled rows [firstRow, endRow)
  std::uint32_t endRow = 0;
  volatile std::uint32_t next = 0;  // the row being copied; survives a fault
};

void CopyRows(void* arg) {
  auto& copy = *static_cast<RowCopy*>(arg);
  for (std::uint32_t k = copy.next; k < copy.endRow;) {
    std::uint8_t* row = copy.canvas + static_cast<std::size_t>(k - copy.firstRow) * copy.bytes;
    // A row whose read faults keeps what the copy had reached and zeros behind it.
    std::memset(row, 0, copy.bytes);
    std::memcpy(row, copy.surface + (copy.origin + static_cast<std::int64_t>(k) * copy.rowStep), copy.bytes);
    ++k;
    copy.next = k;
  }
}

// Bytes of the surface way's canvas for the sampled rows [firstRow, endRow) of columns part
// on a surface of that depth.
std::uint64_t SurfaceCanvasSize(std::uint32_t rows, const OnSurface& part, std::size_t bytesPerPixel) {
  return std::uint64_t{rows} * static_cast<std::uint64_t>(part.endColumn - part.firstColumn) * bytesPerPixel;
}

// The game's window as the take cuts the request to it: 16-bit sides.
std::uint16_t WindowWidth(const WindowPlacement& window) {
  return Side16(static_cast<std::int64_t>(window.right) - window.left + 1);
}
std::uint16_t WindowHeight(const WindowPlacement& window) {
  return Side16(static_cast<std::int64_t>(window.bottom) - window.top + 1);
}

// Until a picture is taken the image shows a black one of the request's size: no pixels (the
// stamp paints absent ones black), so that a failed take holds nothing of the request's size.
void ShowBlackRequest(Platform& platform, ScreenImage& image, const CaptureRequest& cut) {
  platform.Free(image.pixels);
  image.pixels = nullptr;
  image.pixelsCapacity = 0;
  image.width = static_cast<std::uint16_t>(cut.width);
  image.height = static_cast<std::uint16_t>(cut.height);
  image.x = static_cast<std::uint16_t>(cut.x);
  image.y = static_cast<std::uint16_t>(cut.y);
}

// The game's window, when it is ours, in the foreground and showing; else false with the message
// saying which. The image keeps the window's size.
bool FindOurWindow(DisplaySurface& display, ScreenImage& image, WindowPlacement* window, char* message) {
  if (!display.ForegroundIsOurs()) {
    SetMessage(message, kNotActive);
    return false;
  }
  if (!display.ForegroundPlacement(window) || (window->showState & 1) == 0) {
    SetMessage(message, kNotShowing);
    return false;
  }
  image.windowWidth = WindowWidth(*window);
  image.windowHeight = WindowHeight(*window);
  return true;
}

// Opens the display and locks the part of the surface under the rectangle within the window.
// Null when it is locked (the image then holds the rectangle's size and its place in the
// window), else the text of the step that failed.
const char* LockRectangle(DisplaySurface& display, ScreenImage& image, const WindowPlacement& window,
                          const CaptureRequest& cut, SurfaceView* view) {
  if (!display.CreateDisplay()) return kNoDisplay;
  if (!display.QueryDisplayInterface()) return kNoInterface;
  if (!display.SetCooperativeLevel()) return kNoCooperation;
  if (!display.CreatePrimarySurface()) return kNoSurface;
  const std::uint16_t cutWidth = std::min(image.width, image.windowWidth);
  const std::uint16_t cutHeight = std::min(image.height, image.windowHeight);
  const auto y = static_cast<std::uint16_t>((image.windowHeight - cutHeight) * cut.y / 100);
  const auto x = static_cast<std::uint16_t>((image.windowWidth - cutWidth) * cut.x / 100);
  const std::int64_t left = static_cast<std::int64_t>(window.left) + x;
  const std::int64_t top = static_cast<std::int64_t>(window.top) + y;
  const SurfaceArea area{left, top, left + cutWidth, top + cutHeight};
  if (!display.LockSurface(&area, view)) return kNoLock;
  image.width = cutWidth;
  image.height = cutHeight;
  image.y = y;
  image.x = x;
  return nullptr;
}

// The sampled rows and the columns of the locked rectangle that lie on the surface, as the
// steps keep them for the copy and the sampling; the image takes the surface's layout and the
// sampled sizes. Returns the part on the surface.
OnSurface PlaceOnSurface(ScreenImage& image, const WindowPlacement& window, const SurfaceView& view, std::uint8_t rate,
                         CaptureSteps& steps) {
  image.pitch = view.pitch;
  image.bitsPerPixel = view.bitsPerPixel;
  OnSurface part;
  if (image.width > 0 && image.height > 0) {
    image.sampledWidth = SampledSide(image.width, rate);
    image.sampledHeight = SampledSide(image.height, rate);
    part = PartOnSurface(view, static_cast<std::int64_t>(window.left) + image.x,
                         static_cast<std::int64_t>(window.top) + image.y, image.width, image.height);
  }
  if (!part.Empty()) {
    steps.firstRow = CeilDiv(part.firstRow, rate);
    steps.endRow = std::min<std::uint32_t>(CeilDiv(part.endRow, rate), image.sampledHeight);
    steps.firstColumn = static_cast<std::uint32_t>(part.firstColumn);
    steps.endColumn = static_cast<std::uint32_t>(part.endColumn);
    steps.rowBytes =
        static_cast<std::size_t>(part.endColumn - part.firstColumn) * SourceBytesPerPixel(view.bitsPerPixel);
  }
  return part;
}

// Under the lock only the sampled rows on the surface are copied into the canvas; false when the
// canvas for them cannot be had.
bool CopyRowsOnSurface(Platform& platform, ScreenImage& image, const WindowPlacement& window, const SurfaceView& view,
                       std::uint8_t rate, const OnSurface& part, CaptureSteps& steps) {
  if (steps.firstRow >= steps.endRow) return true;
  const std::size_t bytesPerPixel = SourceBytesPerPixel(view.bitsPerPixel);
  const std::uint64_t canvasSize = SurfaceCanvasSize(steps.endRow - steps.firstRow, part, bytesPerPixel);
  if (!EnsureCanvas(platform, image, steps, canvasSize)) return false;
  const std::int64_t left = static_cast<std::int64_t>(window.left) + image.x;
  const std::int64_t top = static_cast<std::int64_t>(window.top) + image.y;
  RowCopy copy;
  copy.surface = view.address;
  copy.rowStep = static_cast<std::int64_t>(view.pitch) * rate;
  const std::int64_t column = left + part.firstColumn - static_cast<std::int64_t>(view.left);
  copy.origin =
      (top - static_cast<std::int64_t>(view.top)) * view.pitch + column * static_cast<std::int64_t>(bytesPerPixel);
  copy.canvas = image.canvas;
  copy.bytes = steps.rowBytes;
  copy.firstRow = steps.firstRow;
  copy.endRow = steps.endRow;
  copy.next = copy.firstRow;
  // One guard for all rows; after a fault the copy resumes behind the row that faulted.
  while (!platform.RunGuarded(&CopyRows, &copy)) copy.next = copy.next + 1;
  steps.canvasZero = false;
  return true;
}

}  // namespace

bool PrepareSurfaceCanvas(Client& client, const CaptureRequest& request, ScreenImage& image, CaptureSteps& steps) {
  steps = CaptureSteps();
  if (request.height < 1 || request.width < 1) return false;
  DisplaySurface& display = client.platform.Display();
  WindowPlacement window;
  if (!display.ForegroundIsOurs() || !display.ForegroundPlacement(&window) || (window.showState & 1) == 0) return false;
  // The window as the take will cut the request to it; the surface's depth is not known yet, so
  // room for the deepest.
  const std::int64_t cutWidth = std::min<std::int64_t>(std::min(request.width, kMaxSide), WindowWidth(window));
  const std::int64_t cutHeight = std::min<std::int64_t>(std::min(request.height, kMaxSide), WindowHeight(window));
  if (cutWidth < 1 || cutHeight < 1) return false;
  const std::uint8_t rate = AppliedRate(request.rate);
  const std::uint64_t size = std::uint64_t{SampledSide(static_cast<std::uint32_t>(cutHeight), rate)} *
                             static_cast<std::uint64_t>(cutWidth) * kSurfaceBytesPerPixel;
  return EnsureCanvas(client.platform, image, steps, size);
}

int TakeSurface(Client& client, const CaptureRequest& request, ScreenImage& image, char* message, CaptureSteps& steps) {
  ResetTake(steps);
  CaptureRequest cut;
  if (!CutRequest(request, message, &cut)) return 0;
  Platform& platform = client.platform;
  ShowBlackRequest(platform, image, cut);
  steps.pixelsZero = false;
  const std::uint8_t rate = TakePositionAndRate(image, cut);

  DisplaySurface& display = platform.Display();
  WindowPlacement window;
  if (!FindOurWindow(display, image, &window, message)) return 0;
  SurfaceView view;
  const char* failure = LockRectangle(display, image, window, cut, &view);
  bool noMemory = false;
  if (failure == nullptr) {
    const OnSurface part = PlaceOnSurface(image, window, view, rate, steps);
    noMemory = !CopyRowsOnSurface(platform, image, window, view, rate, part, steps);
    display.UnlockSurface();
    if (view.bitsPerPixel == 8) display.ReadPalette(steps.palette);
  }
  display.Release();
  if (failure != nullptr) {
    // No pixel was converted: the solid rule's text replaces the step's.
    SetMessage(message, kSolid);
    return 0;
  }
  const bool picture = image.width > 0 && image.height > 0;
  if (!noMemory && picture) {
    const std::uint64_t pixelsSize = std::uint64_t{image.sampledHeight} * (std::uint64_t{image.sampledWidth} * 3 + 1);
    noMemory = !ReplaceBuffer(platform, image.pixels, image.pixelsCapacity, pixelsSize);
  }
  if (noMemory) {
    // As a failure before the lock leaves it: a black picture of the request's size.
    ShowBlackRequest(platform, image, cut);
    SetMessage(message, kNoMemory);
    return 0;
  }
  BeginSampling(steps, true, rate);
  steps.bitsPerPixel = view.bitsPerPixel;
  // A rectangle cut to nothing (a window without area) has no pixel to convert.
  steps.sampling = picture;
  return 1;
}

}  // namespace qv
