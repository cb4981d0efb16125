// Screen capture: what the two ways share. Either take reads one rectangle of the game's picture
// into the image's canvas (surface_capture.cpp, readback_capture.cpp); the steps here clear the
// canvas beforehand, sample the rows afterwards (pixel_conversion.cpp) and give the result.
#include "screenshot/screen_capture.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "screenshot/capture_parts.h"
#include "screenshot/screen_image.h"
#include "support/fixed_text.h"

namespace qv {
namespace capture {

namespace {

// Buffer capacities are 32-bit.
constexpr std::uint64_t kMaxBuffer = 0xFFFFFFFFu;

}  // namespace

void SetMessage(char* message, const char* text) {
  if (message != nullptr) CopyText(message, kCaptureMessageSize, text);
}

void ResetTake(CaptureSteps& steps) {
  steps.sampling = false;
  steps.firstRow = steps.endRow = 0;
  steps.firstColumn = steps.endColumn = 0;
  steps.rowBytes = 0;
}

bool CutRequest(const CaptureRequest& request, char* message, CaptureRequest* cut) {
  if (request.height < 1 || request.width < 1) {
    SetMessage(message, kInvalidSize);
    return false;
  }
  cut->width = std::min(request.width, kMaxSide);
  cut->height = std::min(request.height, kMaxSide);
  cut->x = std::clamp(request.x, 0, 100);
  cut->y = std::clamp(request.y, 0, 100);
  cut->rate = request.rate;
  return true;
}

std::uint8_t TakePositionAndRate(ScreenImage& image, const CaptureRequest& cut) {
  image.y = static_cast<std::uint16_t>(cut.y);
  image.x = static_cast<std::uint16_t>(cut.x);
  image.sampleRate = AppliedRate(cut.rate);
  return image.sampleRate;
}

void BeginSampling(CaptureSteps& steps, bool surface, std::uint8_t rate) {
  steps.surface = surface;
  steps.rate = rate;
  steps.nextRow = 0;
  steps.varied = false;
  steps.sampling = true;
}

bool ReplaceBuffer(Allocator& memory, std::uint8_t*& buffer, std::uint32_t& capacity, std::uint64_t size) {
  memory.Free(buffer);
  buffer = nullptr;
  capacity = 0;
  if (size > kMaxBuffer) return false;
  buffer = static_cast<std::uint8_t*>(memory.Allocate(static_cast<std::size_t>(size)));
  if (buffer == nullptr) return false;
  capacity = static_cast<std::uint32_t>(size);
  return true;
}

bool EnsureCanvas(Allocator& memory, ScreenImage& image, CaptureSteps& steps, std::uint64_t size) {
  if (image.canvas != nullptr && image.canvasCapacity >= size) return true;
  steps.canvasZero = false;
  return ReplaceBuffer(memory, image.canvas, image.canvasCapacity, size);
}

}  // namespace capture

bool ClearCaptureCanvas(ScreenImage& image, CaptureSteps& steps, std::uint32_t maxBytes) {
  if (image.canvas == nullptr) return true;
  const std::uint32_t left = image.canvasCapacity - std::min(steps.cleared, image.canvasCapacity);
  const std::uint32_t take = std::min(maxBytes, left);
  std::memset(image.canvas + steps.cleared, 0, take);
  steps.cleared += take;
  steps.canvasZero = steps.cleared >= image.canvasCapacity;
  return steps.canvasZero;
}

bool SampleCaptureRows(ScreenImage& image, CaptureSteps& steps, std::uint32_t maxRows) {
  if (!steps.sampling) return true;
  const std::uint32_t end = std::min<std::uint32_t>(image.sampledHeight, steps.nextRow + std::max(maxRows, 1u));
  if (steps.surface) {
    steps.varied = capture::SampleSurfaceRows(image, steps, steps.nextRow, end, steps.varied);
  } else {
    capture::SampleReadBackRows(image, steps.rate, steps.bgr, steps.nextRow, end);
  }
  steps.nextRow = end;
  if (steps.nextRow < image.sampledHeight) return false;
  steps.sampling = false;
  return true;
}

int FinishCapture(const CaptureSteps& steps, char* message) {
  if (!steps.surface) return 1;
  if (!steps.varied) {
    capture::SetMessage(message, capture::kSolid);
    return 0;
  }
  return 1;
}

int CaptureSurface(Client& client, const CaptureRequest& request, ScreenImage& image, char* message) {
  CaptureSteps steps;
  if (TakeSurface(client, request, image, message, steps) == 0) return 0;
  while (!SampleCaptureRows(image, steps, 0xFFFF)) {
  }
  return FinishCapture(steps, message);
}

int CaptureReadBack(Client& client, GameContext* context, const CaptureRequest& request, ScreenImage& image,
                    char* message) {
  CaptureSteps steps;
  if (TakeReadBack(client, context, request, image, message, steps) == 0) return 0;
  while (!SampleCaptureRows(image, steps, 0xFFFF)) {
  }
  return FinishCapture(steps, message);
}

}  // namespace qv
