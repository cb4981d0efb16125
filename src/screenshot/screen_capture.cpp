// Screen capture. Both ways read one rectangle of the game's picture into the image's canvas,
// then thin it out by the sample rate into `pixels` (filter byte 0 and RGB triples per row, top
// row first). Whole rows are converted at a time, one loop per pixel format.
#include "screenshot/screen_capture.h"

#include <algorithm>
#include <cstring>

#include "host/client.h"
#include "platform/platform.h"
#include "screenshot/screen_image.h"
#include "support/fixed_text.h"

namespace qv {

namespace {

constexpr char kInvalidSize[] = "ERROR: Invalid Height/Width parameters specified";
constexpr char kNoMemory[] = "ERROR: Unable to Allocate Memory for the operation";
constexpr char kNotActive[] = "Application Not Active";
constexpr char kNotShowing[] = "Window Not Showing";
constexpr char kNoDisplay[] = "Unable to Initialize DDraw";
constexpr char kNoInterface[] = "Unable to Query DDraw Interface";
constexpr char kNoCooperation[] = "Unable to Set Cooperative Level";
constexpr char kNoSurface[] = "Unable to Create DDraw Surface";
constexpr char kNoLock[] = "Unable to Lock DDraw Surface";
constexpr char kSolid[] = "Captured Solid DDraw Texture";
constexpr char kNoReadBack[] = "ERROR: NULL glReadPixels Function";

constexpr std::int32_t kQueryReadBack = 101;
constexpr std::int32_t kQueryScreenWidth = 102;
constexpr std::int32_t kQueryScreenHeight = 103;
constexpr std::int32_t kQueryFormat = 104;
constexpr std::int32_t kQueryType = 105;

// The image holds its sizes and positions in 16 bits. No window or screen that a capture cuts
// the request to is larger, so a larger request is the same request as this.
constexpr std::int32_t kMaxSide = 0xFFFF;
// Buffer capacities are 32-bit.
constexpr std::uint64_t kMaxBuffer = 0xFFFFFFFFu;

constexpr std::size_t kSurfaceBytesPerPixel = 4;  // canvas bytes per pixel on the surface way
constexpr std::size_t kReadBackBytesPerPixel = 3;

void SetMessage(char* message, const char* text) {
  if (message != nullptr) CopyText(message, kCaptureMessageSize, text);
}

std::uint8_t AppliedRate(std::int32_t requested) {
  return requested == 1 || requested == 2 || requested == 4 ? static_cast<std::uint8_t>(requested) : 1;
}

// The requested position (percent, already within 0 to 100) and the rate the capture applies, as
// the image keeps them on entry. Returns the rate.
std::uint8_t TakePositionAndRate(ScreenImage& image, std::int32_t xPercent, std::int32_t yPercent,
                                 std::int32_t sampleRate) {
  image.y = static_cast<std::uint16_t>(yPercent);
  image.x = static_cast<std::uint16_t>(xPercent);
  image.sampleRate = AppliedRate(sampleRate);
  return image.sampleRate;
}

std::int32_t Percent(std::int32_t percent) { return std::clamp(percent, 0, 100); }

std::uint16_t SampledSide(std::uint32_t side, std::uint8_t rate) {
  const std::uint32_t sampled = side / rate;
  return static_cast<std::uint16_t>(sampled < 1 ? 1 : sampled);
}

// Frees buffer and allocates size bytes in its place. On failure (or a size beyond 32 bits)
// the image is left without that buffer and with capacity 0.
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

// Bytes one source pixel takes in memory for the depths the capture converts; 0 for any other
// depth (whose pixels all read as black, so nothing of them is copied).
std::size_t SourceBytesPerPixel(std::uint32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8:
      return 1;
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}

// ---- the surface rows ----

// The rows of the capture rectangle that lie on the surface, and where each goes in the canvas.
// Parts of the rectangle off the surface are not read; their canvas bytes stay 0.
struct RowCopy {
  const std::uint8_t* surface = nullptr;  // row 0 of the locked surface
  std::int64_t pitch = 0;
  std::uint8_t* canvas = nullptr;
  std::size_t canvasRowBytes = 0;    // width * 4
  std::int64_t firstSurfaceRow = 0;  // surface row of canvas row firstRow
  std::uint32_t firstRow = 0;        // canvas rows [firstRow, endRow) lie on the surface
  std::uint32_t endRow = 0;
  std::size_t sourceOffset = 0;     // bytes into each surface row
  std::size_t canvasOffset = 0;     // bytes into each canvas row
  std::size_t bytes = 0;            // bytes copied per row
  volatile std::uint32_t next = 0;  // the row being copied; survives a fault
};

void CopyRows(void* arg) {
  auto& copy = *static_cast<RowCopy*>(arg);
  for (std::uint32_t row = copy.next; row < copy.endRow;) {
    const std::int64_t surfaceRow = copy.firstSurfaceRow + (row - copy.firstRow);
    std::memcpy(copy.canvas + row * copy.canvasRowBytes + copy.canvasOffset,
                copy.surface + surfaceRow * copy.pitch + static_cast<std::int64_t>(copy.sourceOffset), copy.bytes);
    ++row;
    copy.next = row;
  }
}

// Copies the rectangle (left, top, width, height) of the locked surface into the canvas, row r
// at byte r * width * 4, each row guarded: a row whose read faults is abandoned and the copy
// goes on with the next. REQUIRES: the canvas holds height * width * 4 bytes (only zeros when
// canvasZero).
void CopySurfaceRect(Platform& platform, const SurfaceView& view, std::int64_t left, std::int64_t top,
                     std::uint32_t width, std::uint32_t height, std::uint8_t* canvas, bool canvasZero) {
  const std::size_t bytesPerPixel = SourceBytesPerPixel(view.bitsPerPixel);
  // What the copy does not reach stays 0; a canvas cleared beforehand need not be cleared again.
  if (!canvasZero) std::memset(canvas, 0, static_cast<std::size_t>(height) * width * kSurfaceBytesPerPixel);
  if (bytesPerPixel == 0 || view.address == nullptr || view.pitch == 0) return;
  // The locked part of the surface, in surface coordinates: only the pixels of a row that the
  // pitch holds count as the surface's.
  const std::int64_t stride = view.pitch < 0 ? -static_cast<std::int64_t>(view.pitch) : view.pitch;
  const std::int64_t partLeft = view.left;
  const std::int64_t partTop = view.top;
  const std::int64_t partRight =
      partLeft + std::min<std::int64_t>(view.width, stride / static_cast<std::int64_t>(bytesPerPixel));
  const std::int64_t partBottom = partTop + view.height;

  const std::int64_t firstColumn = std::max<std::int64_t>(left, partLeft);
  const std::int64_t endColumn = std::min<std::int64_t>(left + width, partRight);
  const std::int64_t firstRow = std::max<std::int64_t>(top, partTop);
  const std::int64_t endRow = std::min<std::int64_t>(top + height, partBottom);
  if (firstColumn >= endColumn || firstRow >= endRow) return;

  RowCopy copy;
  copy.surface = view.address;
  copy.pitch = view.pitch;
  copy.canvas = canvas;
  copy.canvasRowBytes = static_cast<std::size_t>(width) * kSurfaceBytesPerPixel;
  copy.firstSurfaceRow = firstRow - partTop;  // rows of the locked part
  copy.firstRow = static_cast<std::uint32_t>(firstRow - top);
  copy.endRow = static_cast<std::uint32_t>(endRow - top);
  copy.sourceOffset = static_cast<std::size_t>(firstColumn - partLeft) * bytesPerPixel;
  copy.canvasOffset = static_cast<std::size_t>(firstColumn - left) * bytesPerPixel;
  copy.bytes = static_cast<std::size_t>(endColumn - firstColumn) * bytesPerPixel;
  copy.next = copy.firstRow;
  // One guard for all rows; after a fault the copy resumes behind the row that faulted.
  while (!platform.RunGuarded(&CopyRows, &copy)) copy.next = copy.next + 1;
}

// ---- sampling and conversion ----

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

struct Palette8 {
  const PaletteColor* colors;
  Rgb operator()(const std::uint8_t* p) const {
    const PaletteColor& c = colors[p[0]];
    return {c.red, c.green, c.blue};
  }
};
struct Rgb555 {
  Rgb operator()(const std::uint8_t* p) const {
    const unsigned v = p[0] | (p[1] << 8);
    return {static_cast<std::uint8_t>(((v >> 10) & 31) << 3), static_cast<std::uint8_t>(((v >> 5) & 31) << 3),
            static_cast<std::uint8_t>((v & 31) << 3)};
  }
};
struct Rgb565 {
  Rgb operator()(const std::uint8_t* p) const {
    const unsigned v = p[0] | (p[1] << 8);
    return {static_cast<std::uint8_t>((v >> 11) << 3), static_cast<std::uint8_t>(((v >> 5) & 63) << 2),
            static_cast<std::uint8_t>((v & 31) << 3)};
  }
};
struct Bgr {
  Rgb operator()(const std::uint8_t* p) const { return {p[2], p[1], p[0]}; }
};

// Converts count pixels, step bytes apart from source, into RGB triples at out.
template <typename Convert>
void ConvertRow(const std::uint8_t* source, std::size_t step, std::uint32_t count, std::uint8_t* out, Convert convert) {
  for (std::uint32_t j = 0; j < count; ++j, source += step, out += 3) {
    const Rgb c = convert(source);
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
  }
}

// True when some triple of the row differs from first.
bool RowDiffers(const std::uint8_t* row, std::uint32_t count, const std::uint8_t* first) {
  for (std::uint32_t j = 0; j < count; ++j, row += 3) {
    if (row[0] != first[0] || row[1] != first[1] || row[2] != first[2]) return true;
  }
  return false;
}

// Samples and converts rows [first, end) of the surface way's canvas into pixels. Returns true
// when two different pixels were written (only looked for while varied is false).
bool SampleSurfaceRows(ScreenImage& image, std::uint32_t bitsPerPixel, std::uint8_t rate, const PaletteColor* palette,
                       std::uint32_t first, std::uint32_t end, bool varied) {
  const std::size_t bytesPerPixel = SourceBytesPerPixel(bitsPerPixel);
  const std::size_t canvasRowBytes = static_cast<std::size_t>(image.width) * kSurfaceBytesPerPixel;
  const std::size_t outRowBytes = static_cast<std::size_t>(image.sampledWidth) * 3 + 1;
  const std::size_t step = bytesPerPixel * rate;
  for (std::uint32_t k = first; k < end; ++k) {
    const std::uint8_t* source = image.canvas + static_cast<std::size_t>(k) * rate * canvasRowBytes;
    std::uint8_t* out = image.pixels + k * outRowBytes;
    out[0] = 0;
    switch (bitsPerPixel) {
      case 8:
        ConvertRow(source, step, image.sampledWidth, out + 1, Palette8{palette});
        break;
      case 15:
        ConvertRow(source, step, image.sampledWidth, out + 1, Rgb555{});
        break;
      case 16:
        ConvertRow(source, step, image.sampledWidth, out + 1, Rgb565{});
        break;
      case 24:
      case 32:
        ConvertRow(source, step, image.sampledWidth, out + 1, Bgr{});
        break;
      default:
        std::memset(out + 1, 0, outRowBytes - 1);
        break;
    }
    if (!varied) varied = RowDiffers(out + 1, image.sampledWidth, image.pixels + 1);
  }
  return varied;
}

// Every rate-th triple of source into count triples at out. Each triple moves as one 4-byte
// copy whose last byte the next triple overwrites (the last triple moves as 3 bytes), so the loop
// costs a load and a store per pixel rather than three of each.
void CopyEveryRateth(const std::uint8_t* source, std::size_t step, std::uint32_t count, std::uint8_t* out) {
  if (count == 0) return;
  for (std::uint32_t j = 0; j + 1 < count; ++j, source += step, out += 3) std::memcpy(out, source, 4);
  std::memcpy(out, source, 3);
}

// The read-back's rows come bottom row first: canvas row i * rate fills sampled row
// sampledHeight - 1 - i. Rows [first, end) of i.
void SampleReadBackRows(ScreenImage& image, std::uint8_t rate, std::uint32_t first, std::uint32_t end) {
  const std::size_t canvasRowBytes = static_cast<std::size_t>(image.width) * kReadBackBytesPerPixel;
  const std::size_t outRowBytes = static_cast<std::size_t>(image.sampledWidth) * 3 + 1;
  const std::size_t step = kReadBackBytesPerPixel * rate;
  for (std::uint32_t i = first; i < end; ++i) {
    const std::uint8_t* source = image.canvas + static_cast<std::size_t>(i) * rate * canvasRowBytes;
    std::uint8_t* out = image.pixels + (image.sampledHeight - 1 - i) * outRowBytes;
    out[0] = 0;
    if (rate == 1) {
      std::memcpy(out + 1, source, static_cast<std::size_t>(image.sampledWidth) * 3);
    } else {
      CopyEveryRateth(source, step, image.sampledWidth, out + 1);
    }
  }
}

std::uint16_t Side16(std::int64_t side) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(side, 0, kMaxSide));
}

}  // namespace

bool PrepareCaptureBuffers(Client& client, ScreenImage& image, std::int32_t width, std::int32_t height,
                           CaptureSteps& steps) {
  steps = CaptureSteps();
  if (height < 1 || width < 1) return false;
  width = std::min(width, kMaxSide);
  height = std::min(height, kMaxSide);
  Platform& platform = client.platform;
  const std::uint64_t pixelsSize = static_cast<std::uint64_t>(height) * (static_cast<std::uint64_t>(width) * 3 + 1);
  const std::uint64_t canvasSize =
      static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width) * kSurfaceBytesPerPixel;
  if (!ReplaceBuffer(platform, image.pixels, image.pixelsCapacity, pixelsSize)) return false;
  if (!ReplaceBuffer(platform, image.canvas, image.canvasCapacity, canvasSize)) return false;
  steps.prepared = true;
  return true;
}

bool ClearCaptureBuffers(ScreenImage& image, CaptureSteps& steps, std::uint32_t maxBytes) {
  const std::uint64_t total = std::uint64_t{image.pixelsCapacity} + image.canvasCapacity;
  std::uint64_t n = std::min<std::uint64_t>(maxBytes, total - std::min<std::uint64_t>(steps.cleared, total));
  while (n > 0) {
    if (steps.cleared < image.pixelsCapacity) {
      const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, image.pixelsCapacity - steps.cleared));
      std::memset(image.pixels + steps.cleared, 0, take);
      steps.cleared += take;
      n -= take;
    } else {
      const std::uint32_t at = steps.cleared - image.pixelsCapacity;
      const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, image.canvasCapacity - at));
      std::memset(image.canvas + at, 0, take);
      steps.cleared += take;
      n -= take;
    }
  }
  const bool done = steps.cleared >= total;
  steps.pixelsZero = done;
  steps.canvasZero = done;
  return done;
}

int TakeSurface(Client& client, GameContext*, ScreenImage& image, std::int32_t width, std::int32_t height,
                std::int32_t xPercent, std::int32_t yPercent, std::int32_t sampleRate, char* message,
                CaptureSteps& steps) {
  steps.sampling = false;
  if (height < 1 || width < 1) {
    SetMessage(message, kInvalidSize);
    return 0;
  }
  width = std::min(width, kMaxSide);
  height = std::min(height, kMaxSide);
  Platform& platform = client.platform;
  const std::uint64_t pixelsSize = static_cast<std::uint64_t>(height) * (static_cast<std::uint64_t>(width) * 3 + 1);
  const std::uint64_t canvasSize =
      static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width) * kSurfaceBytesPerPixel;
  // Buffers made and cleared beforehand for exactly this capture are the ones it would make now.
  const bool ready = steps.prepared && steps.pixelsZero && steps.canvasZero && image.pixels != nullptr &&
                     image.canvas != nullptr && image.pixelsCapacity == pixelsSize && image.canvasCapacity == canvasSize;
  if (!ready) {
    steps.canvasZero = false;
    if (!ReplaceBuffer(platform, image.pixels, image.pixelsCapacity, pixelsSize)) {
      SetMessage(message, kNoMemory);
      return 0;
    }
    std::memset(image.pixels, 0, image.pixelsCapacity);
    steps.pixelsZero = true;
  }
  image.height = static_cast<std::uint16_t>(height);
  image.width = static_cast<std::uint16_t>(width);
  if (!ready && !ReplaceBuffer(platform, image.canvas, image.canvasCapacity, canvasSize)) {
    SetMessage(message, kNoMemory);
    return 0;
  }
  xPercent = Percent(xPercent);
  yPercent = Percent(yPercent);
  const std::uint8_t rate = TakePositionAndRate(image, xPercent, yPercent, sampleRate);

  DisplaySurface& display = platform.Display();
  if (!display.ForegroundIsOurs()) {
    SetMessage(message, kNotActive);
    return 0;
  }
  WindowPlacement window;
  if (!display.ForegroundPlacement(&window) || (window.showState & 1) == 0) {
    SetMessage(message, kNotShowing);
    return 0;
  }
  image.windowWidth = Side16(static_cast<std::int64_t>(window.right) - window.left + 1);
  image.windowHeight = Side16(static_cast<std::int64_t>(window.bottom) - window.top + 1);

  const char* failure = nullptr;
  SurfaceView view;
  bool locked = false;
  if (!display.CreateDisplay()) {
    failure = kNoDisplay;
  } else if (!display.QueryDisplayInterface()) {
    failure = kNoInterface;
  } else if (!display.SetCooperativeLevel()) {
    failure = kNoCooperation;
  } else if (!display.CreatePrimarySurface()) {
    failure = kNoSurface;
  } else {
    // The rectangle within the window, and so the part of the surface the capture reads.
    const std::uint16_t cutWidth = std::min(image.width, image.windowWidth);
    const std::uint16_t cutHeight = std::min(image.height, image.windowHeight);
    const auto y = static_cast<std::uint16_t>((image.windowHeight - cutHeight) * yPercent / 100);
    const auto x = static_cast<std::uint16_t>((image.windowWidth - cutWidth) * xPercent / 100);
    const std::int64_t left = static_cast<std::int64_t>(window.left) + x;
    const std::int64_t top = static_cast<std::int64_t>(window.top) + y;
    const SurfaceArea area{left, top, left + cutWidth, top + cutHeight};
    locked = display.LockSurface(&area, &view);
    if (!locked) {
      failure = kNoLock;
    } else {
      image.width = cutWidth;
      image.height = cutHeight;
      image.y = y;
      image.x = x;
    }
  }
  if (locked) {
    image.pitch = view.pitch;
    image.bitsPerPixel = view.bitsPerPixel;
    // Under the lock only the rows are copied; sampling and conversion follow it.
    CopySurfaceRect(platform, view, static_cast<std::int64_t>(window.left) + image.x,
                    static_cast<std::int64_t>(window.top) + image.y, image.width, image.height, image.canvas,
                    steps.canvasZero);
    steps.canvasZero = false;
    display.UnlockSurface();
    if (view.bitsPerPixel == 8) display.ReadPalette(steps.palette);
  }
  display.Release();
  if (failure != nullptr) {
    // No pixel was converted: the solid rule's text replaces the step's.
    SetMessage(message, kSolid);
    return 0;
  }
  steps.surface = true;
  steps.rate = rate;
  steps.bitsPerPixel = view.bitsPerPixel;
  steps.nextRow = 0;
  steps.varied = false;
  // A rectangle cut to nothing (a window without area) has no pixel to convert.
  if (image.width > 0 && image.height > 0) {
    image.sampledWidth = SampledSide(image.width, rate);
    image.sampledHeight = SampledSide(image.height, rate);
    steps.sampling = true;
    steps.pixelsZero = false;
  }
  return 1;
}

int TakeReadBack(Client& client, GameContext* context, ScreenImage& image, std::int32_t width, std::int32_t height,
                 std::int32_t xPercent, std::int32_t yPercent, std::int32_t sampleRate, char* message,
                 CaptureSteps& steps) {
  steps.sampling = false;
  if (context == nullptr || context->HostQuery == nullptr) {
    SetMessage(message, kNoReadBack);
    return 0;
  }
  if (height < 1 || width < 1) {
    SetMessage(message, kInvalidSize);
    return 0;
  }
  width = std::min(width, kMaxSide);
  height = std::min(height, kMaxSide);
  const QvHostQueryFn query = context->HostQuery;
  const auto screenWidth = static_cast<std::int32_t>(query(kQueryScreenWidth, 0));
  const auto screenHeight = static_cast<std::int32_t>(query(kQueryScreenHeight, 0));
  if (screenWidth < 1 || screenHeight < 1) return 0;

  Platform& platform = client.platform;
  const std::uint64_t pixelsSize = static_cast<std::uint64_t>(height) * (static_cast<std::uint64_t>(width) * 3 + 1);
  if (image.pixels == nullptr || image.pixelsCapacity < pixelsSize) {
    steps.pixelsZero = false;
    if (!ReplaceBuffer(platform, image.pixels, image.pixelsCapacity, pixelsSize)) {
      SetMessage(message, kNoMemory);
      return 0;
    }
  }
  if (!steps.pixelsZero) std::memset(image.pixels, 0, image.pixelsCapacity);
  steps.pixelsZero = true;
  image.height = static_cast<std::uint16_t>(height);
  image.width = static_cast<std::uint16_t>(width);
  // Room for rows padded to 4 bytes, the read-back's default packing, so that a game that pads
  // cannot write past the canvas; the rows are read as tightly packed.
  const std::uint64_t paddedRow = (static_cast<std::uint64_t>(width) * kReadBackBytesPerPixel + 3) / 4 * 4;
  const std::uint64_t canvasSize = static_cast<std::uint64_t>(height) * paddedRow;
  if (image.canvas == nullptr || image.canvasCapacity < canvasSize) {
    steps.canvasZero = false;
    if (!ReplaceBuffer(platform, image.canvas, image.canvasCapacity, canvasSize)) {
      SetMessage(message, kNoMemory);
      return 0;
    }
  }
  xPercent = Percent(xPercent);
  yPercent = Percent(yPercent);
  const std::uint8_t rate = TakePositionAndRate(image, xPercent, yPercent, sampleRate);

  const auto readBack = reinterpret_cast<QvReadPixelsFn>(query(kQueryReadBack, 0));
  if (readBack == nullptr) return 0;
  width = std::min(width, screenWidth);
  height = std::min(height, screenHeight);
  const auto y = static_cast<std::int32_t>(static_cast<std::int64_t>(yPercent) * (screenHeight - height) / 100);
  const auto x = static_cast<std::int32_t>(static_cast<std::int64_t>(xPercent) * (screenWidth - width) / 100);
  image.width = static_cast<std::uint16_t>(width);
  image.height = static_cast<std::uint16_t>(height);
  image.y = Side16(y);
  image.x = Side16(x);
  // Whatever the game leaves unwritten reads as black, not as an earlier picture.
  if (!steps.canvasZero) std::memset(image.canvas, 0, static_cast<std::size_t>(canvasSize));
  steps.canvasZero = false;
  const auto type = static_cast<std::uint32_t>(query(kQueryType, 0));
  const auto format = static_cast<std::uint32_t>(query(kQueryFormat, 0));
  readBack(x, y, width, height, format, type, image.canvas);

  image.sampledWidth = SampledSide(image.width, rate);
  image.sampledHeight = SampledSide(image.height, rate);
  steps.surface = false;
  steps.rate = rate;
  steps.nextRow = 0;
  steps.sampling = true;
  steps.pixelsZero = false;
  return 1;
}

bool SampleCaptureRows(ScreenImage& image, CaptureSteps& steps, std::uint32_t maxRows) {
  if (!steps.sampling) return true;
  const std::uint32_t end = std::min<std::uint32_t>(image.sampledHeight, steps.nextRow + std::max(maxRows, 1u));
  if (steps.surface) {
    steps.varied = SampleSurfaceRows(image, steps.bitsPerPixel, steps.rate, steps.palette, steps.nextRow, end,
                                     steps.varied);
  } else {
    SampleReadBackRows(image, steps.rate, steps.nextRow, end);
  }
  steps.nextRow = end;
  if (steps.nextRow < image.sampledHeight) return false;
  steps.sampling = false;
  return true;
}

int FinishCapture(const CaptureSteps& steps, char* message) {
  if (!steps.surface) return 1;
  if (!steps.varied) {
    SetMessage(message, kSolid);
    return 0;
  }
  return 1;
}

int CaptureSurface(Client& client, GameContext* context, ScreenImage& image, std::int32_t width, std::int32_t height,
                   std::int32_t xPercent, std::int32_t yPercent, std::int32_t sampleRate, char* message) {
  CaptureSteps steps;
  if (TakeSurface(client, context, image, width, height, xPercent, yPercent, sampleRate, message, steps) == 0) return 0;
  while (!SampleCaptureRows(image, steps, 0xFFFF)) {
  }
  return FinishCapture(steps, message);
}

int CaptureReadBack(Client& client, GameContext* context, ScreenImage& image, std::int32_t width, std::int32_t height,
                    std::int32_t xPercent, std::int32_t yPercent, std::int32_t sampleRate, char* message) {
  CaptureSteps steps;
  if (TakeReadBack(client, context, image, width, height, xPercent, yPercent, sampleRate, message, steps) == 0) return 0;
  while (!SampleCaptureRows(image, steps, 0xFFFF)) {
  }
  return FinishCapture(steps, message);
}

}  // namespace qv
