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
// Format and type (hexadecimal) of a read-back that would write more than 3 bytes a pixel.
constexpr char kUnsupportedFormat[] = "ERROR: Unsupported glReadPixels Format %X Type %X";

constexpr std::int32_t kQueryReadBack = QV_HOST_READ_BACK;
constexpr std::int32_t kQueryScreenWidth = QV_HOST_SCREEN_WIDTH;
constexpr std::int32_t kQueryScreenHeight = QV_HOST_SCREEN_HEIGHT;
constexpr std::int32_t kQueryFormat = QV_HOST_PIXEL_FORMAT;
constexpr std::int32_t kQueryType = QV_HOST_PIXEL_TYPE;

// The image holds its sizes and positions in 16 bits. No window or screen that a capture cuts
// the request to is larger, so a larger request is the same request as this.
constexpr std::int32_t kMaxSide = 0xFFFF;
// Buffer capacities are 32-bit.
constexpr std::uint64_t kMaxBuffer = 0xFFFFFFFFu;

constexpr std::size_t kSurfaceBytesPerPixel = 4;  // canvas bytes per pixel on the surface way
constexpr std::size_t kReadBackBytesPerPixel = 3;
// The largest pack alignment a game may leave set (OpenGL allows 1, 2, 4 and 8): the canvas holds
// rows padded to it, so that such a game cannot write past it.
constexpr std::uint64_t kReadBackRowAlignment = 8;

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

std::uint32_t CeilDiv(std::int64_t value, std::uint32_t by) {
  return static_cast<std::uint32_t>((value + by - 1) / by);
}

// The sampled rows of the capture that the canvas holds, copied under the surface's lock: row k
// of the picture samples rectangle row k * rate, and only those of them on the surface, and in
// each only the columns on it, are copied, so the canvas holds no more than the surface shows.
struct RowCopy {
  const std::uint8_t* surface = nullptr;  // row 0 of the locked part
  std::int64_t origin = 0;   // bytes from it to rectangle row 0's first column on the surface
  std::int64_t rowStep = 0;  // pitch * rate
  std::uint8_t* canvas = nullptr;
  std::size_t bytes = 0;              // bytes copied per row (the canvas's row length)
  std::uint32_t firstRow = 0;         // sampled rows [firstRow, endRow)
  std::uint32_t endRow = 0;
  volatile std::uint32_t next = 0;    // the row being copied; survives a fault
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

// The colour a pixel of all-zero bytes converts to: what the parts of the rectangle off the
// surface show (black, or palette entry 0 on an 8-bit surface).
Rgb ZeroPixel(std::uint32_t bitsPerPixel, const PaletteColor* palette) {
  if (bitsPerPixel == 8) return {palette[0].red, palette[0].green, palette[0].blue};
  return {0, 0, 0};
}

void FillPixels(std::uint8_t* out, std::uint32_t count, Rgb c) {
  for (std::uint32_t j = 0; j < count; ++j, out += 3) {
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
  }
}

// Samples and converts sampled rows [first, end) of the surface way into pixels: the pixels on
// the surface from the canvas, the others as all-zero source pixels. Returns true when two
// different pixels were written (only looked for while varied is false).
bool SampleSurfaceRows(ScreenImage& image, const CaptureSteps& steps, std::uint32_t first, std::uint32_t end,
                       bool varied) {
  const std::uint32_t bitsPerPixel = steps.bitsPerPixel;
  const std::uint8_t rate = steps.rate;
  const std::size_t bytesPerPixel = SourceBytesPerPixel(bitsPerPixel);
  const std::size_t outRowBytes = static_cast<std::size_t>(image.sampledWidth) * 3 + 1;
  const std::size_t step = bytesPerPixel * rate;
  const Rgb zero = ZeroPixel(bitsPerPixel, steps.palette);
  // Sampled columns [j0, j1) sample rectangle columns on the surface.
  const std::uint32_t j0 = std::min<std::uint32_t>(CeilDiv(steps.firstColumn, rate), image.sampledWidth);
  const std::uint32_t j1 = std::max(j0, std::min<std::uint32_t>(CeilDiv(steps.endColumn, rate), image.sampledWidth));
  for (std::uint32_t k = first; k < end; ++k) {
    std::uint8_t* out = image.pixels + k * outRowBytes;
    out[0] = 0;
    if (bytesPerPixel == 0) {
      std::memset(out + 1, 0, outRowBytes - 1);
    } else if (k < steps.firstRow || k >= steps.endRow || j0 >= j1) {
      FillPixels(out + 1, image.sampledWidth, zero);
    } else {
      const std::uint8_t* source = image.canvas + static_cast<std::size_t>(k - steps.firstRow) * steps.rowBytes +
                                   (static_cast<std::size_t>(j0) * rate - steps.firstColumn) * bytesPerPixel;
      std::uint8_t* on = out + 1 + static_cast<std::size_t>(j0) * 3;
      FillPixels(out + 1, j0, zero);
      switch (bitsPerPixel) {
        case 8:
          ConvertRow(source, step, j1 - j0, on, Palette8{steps.palette});
          break;
        case 15:
          ConvertRow(source, step, j1 - j0, on, Rgb555{});
          break;
        case 16:
          ConvertRow(source, step, j1 - j0, on, Rgb565{});
          break;
        default:
          ConvertRow(source, step, j1 - j0, on, Bgr{});
          break;
      }
      FillPixels(on + static_cast<std::size_t>(j1 - j0) * 3, image.sampledWidth - j1, zero);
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
void SampleReadBackRows(ScreenImage& image, std::uint8_t rate, bool bgr, std::uint32_t first, std::uint32_t end) {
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
    if (bgr) {
      for (std::uint8_t *p = out + 1, *last = p + image.sampledWidth * 3; p != last; p += 3) std::swap(p[0], p[2]);
    }
  }
}

std::uint16_t Side16(std::int64_t side) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(side, 0, kMaxSide));
}

}  // namespace

namespace {

// The read-back's canvas for a take of width x height cut to a screen of that size: rows padded
// to the largest pack alignment, so that a game that pads cannot write past the canvas; the rows
// are read as tightly packed.
std::uint64_t ReadBackCanvasSize(std::int32_t width, std::int32_t height) {
  const std::uint64_t paddedRow = (static_cast<std::uint64_t>(width) * kReadBackBytesPerPixel +
                                   kReadBackRowAlignment - 1) / kReadBackRowAlignment * kReadBackRowAlignment;
  return static_cast<std::uint64_t>(height) * paddedRow;
}

// Makes the canvas hold at least size bytes, keeping a large enough one.
bool EnsureCanvas(Allocator& memory, ScreenImage& image, CaptureSteps& steps, std::uint64_t size) {
  if (image.canvas != nullptr && image.canvasCapacity >= size) return true;
  steps.canvasZero = false;
  return ReplaceBuffer(memory, image.canvas, image.canvasCapacity, size);
}

}  // namespace

bool PrepareSurfaceCanvas(Client& client, ScreenImage& image, std::int32_t width, std::int32_t height,
                          std::int32_t sampleRate, CaptureSteps& steps) {
  steps = CaptureSteps();
  if (height < 1 || width < 1) return false;
  DisplaySurface& display = client.platform.Display();
  WindowPlacement window;
  if (!display.ForegroundIsOurs() || !display.ForegroundPlacement(&window) || (window.showState & 1) == 0) return false;
  // The window as the take will cut the request to it; the surface's depth is not known yet, so
  // room for the deepest.
  const std::int64_t windowWidth = Side16(static_cast<std::int64_t>(window.right) - window.left + 1);
  const std::int64_t windowHeight = Side16(static_cast<std::int64_t>(window.bottom) - window.top + 1);
  const std::int64_t cutWidth = std::min<std::int64_t>(std::min(width, kMaxSide), windowWidth);
  const std::int64_t cutHeight = std::min<std::int64_t>(std::min(height, kMaxSide), windowHeight);
  if (cutWidth < 1 || cutHeight < 1) return false;
  const std::uint8_t rate = AppliedRate(sampleRate);
  const std::uint64_t size = std::uint64_t{SampledSide(static_cast<std::uint32_t>(cutHeight), rate)} *
                             static_cast<std::uint64_t>(cutWidth) * kSurfaceBytesPerPixel;
  return EnsureCanvas(client.platform, image, steps, size);
}

bool PrepareReadBackCanvas(Client& client, GameContext* context, ScreenImage& image, std::int32_t width,
                           std::int32_t height, CaptureSteps& steps) {
  steps.cleared = 0;
  if (context == nullptr || context->HostQuery == nullptr || height < 1 || width < 1) return false;
  const auto screenWidth = static_cast<std::int32_t>(context->HostQuery(kQueryScreenWidth, 0));
  const auto screenHeight = static_cast<std::int32_t>(context->HostQuery(kQueryScreenHeight, 0));
  if (screenWidth < 1 || screenHeight < 1) return false;
  const std::uint64_t size =
      ReadBackCanvasSize(std::min({width, kMaxSide, screenWidth}), std::min({height, kMaxSide, screenHeight}));
  if (!EnsureCanvas(client.platform, image, steps, size)) return false;
  // A canvas the surface's take cleared and then wrote nothing into (it failed before its copy)
  // holds only zeros still: it is not cleared a second time.
  if (steps.canvasZero) steps.cleared = image.canvasCapacity;
  return true;
}

bool ClearCaptureCanvas(ScreenImage& image, CaptureSteps& steps, std::uint32_t maxBytes) {
  if (image.canvas == nullptr) return true;
  const std::uint32_t left = image.canvasCapacity - std::min(steps.cleared, image.canvasCapacity);
  const std::uint32_t take = std::min(maxBytes, left);
  std::memset(image.canvas + steps.cleared, 0, take);
  steps.cleared += take;
  steps.canvasZero = steps.cleared >= image.canvasCapacity;
  return steps.canvasZero;
}

int TakeSurface(Client& client, GameContext*, ScreenImage& image, std::int32_t width, std::int32_t height,
                std::int32_t xPercent, std::int32_t yPercent, std::int32_t sampleRate, char* message,
                CaptureSteps& steps) {
  steps.sampling = false;
  steps.firstRow = steps.endRow = 0;
  steps.firstColumn = steps.endColumn = 0;
  steps.rowBytes = 0;
  if (height < 1 || width < 1) {
    SetMessage(message, kInvalidSize);
    return 0;
  }
  width = std::min(width, kMaxSide);
  height = std::min(height, kMaxSide);
  Platform& platform = client.platform;
  // Until a picture is taken the image shows a black one of the request's size: no pixels (the
  // stamp paints absent ones black), so that a failed take holds nothing of the request's size.
  platform.Free(image.pixels);
  image.pixels = nullptr;
  image.pixelsCapacity = 0;
  steps.pixelsZero = false;
  image.height = static_cast<std::uint16_t>(height);
  image.width = static_cast<std::uint16_t>(width);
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
  bool noMemory = false;
  OnSurface part;
  if (locked) {
    image.pitch = view.pitch;
    image.bitsPerPixel = view.bitsPerPixel;
    const std::int64_t left = static_cast<std::int64_t>(window.left) + image.x;
    const std::int64_t top = static_cast<std::int64_t>(window.top) + image.y;
    if (image.width > 0 && image.height > 0) {
      image.sampledWidth = SampledSide(image.width, rate);
      image.sampledHeight = SampledSide(image.height, rate);
      part = PartOnSurface(view, left, top, image.width, image.height);
    }
    // Under the lock only the sampled rows on the surface are copied; sampling and conversion
    // follow it.
    const std::size_t bytesPerPixel = SourceBytesPerPixel(view.bitsPerPixel);
    if (!part.Empty()) {
      steps.firstRow = CeilDiv(part.firstRow, rate);
      steps.endRow = std::min<std::uint32_t>(CeilDiv(part.endRow, rate), image.sampledHeight);
      steps.firstColumn = static_cast<std::uint32_t>(part.firstColumn);
      steps.endColumn = static_cast<std::uint32_t>(part.endColumn);
      steps.rowBytes = static_cast<std::size_t>(part.endColumn - part.firstColumn) * bytesPerPixel;
    }
    if (steps.firstRow < steps.endRow) {
      const std::uint64_t canvasSize = SurfaceCanvasSize(steps.endRow - steps.firstRow, part, bytesPerPixel);
      if (!EnsureCanvas(platform, image, steps, canvasSize)) {
        noMemory = true;
      } else {
        RowCopy copy;
        copy.surface = view.address;
        copy.rowStep = static_cast<std::int64_t>(view.pitch) * rate;
        const std::int64_t column = left + part.firstColumn - static_cast<std::int64_t>(view.left);
        copy.origin = (top - static_cast<std::int64_t>(view.top)) * view.pitch +
                      column * static_cast<std::int64_t>(bytesPerPixel);
        copy.canvas = image.canvas;
        copy.bytes = steps.rowBytes;
        copy.firstRow = steps.firstRow;
        copy.endRow = steps.endRow;
        copy.next = copy.firstRow;
        // One guard for all rows; after a fault the copy resumes behind the row that faulted.
        while (!platform.RunGuarded(&CopyRows, &copy)) copy.next = copy.next + 1;
        steps.canvasZero = false;
      }
    }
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
    const std::uint64_t pixelsSize =
        std::uint64_t{image.sampledHeight} * (std::uint64_t{image.sampledWidth} * 3 + 1);
    noMemory = !ReplaceBuffer(platform, image.pixels, image.pixelsCapacity, pixelsSize);
  }
  if (noMemory) {
    // As a failure before the lock leaves it: a black picture of the request's size.
    platform.Free(image.pixels);
    image.pixels = nullptr;
    image.pixelsCapacity = 0;
    image.width = static_cast<std::uint16_t>(width);
    image.height = static_cast<std::uint16_t>(height);
    image.x = static_cast<std::uint16_t>(xPercent);
    image.y = static_cast<std::uint16_t>(yPercent);
    SetMessage(message, kNoMemory);
    return 0;
  }
  steps.surface = true;
  steps.rate = rate;
  steps.bitsPerPixel = view.bitsPerPixel;
  steps.nextRow = 0;
  steps.varied = false;
  // A rectangle cut to nothing (a window without area) has no pixel to convert.
  steps.sampling = picture;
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

  // Buffers for what the screen holds of the request: the sampled picture of the rectangle cut to
  // the screen, and that rectangle's rows. Until the read-back the image shows a black picture
  // of the request's size (zero pixels).
  Platform& platform = client.platform;
  const std::int32_t cutWidth = std::min(width, screenWidth);
  const std::int32_t cutHeight = std::min(height, screenHeight);
  const std::uint8_t applied = AppliedRate(sampleRate);
  const std::uint64_t pixelsSize = std::uint64_t{SampledSide(static_cast<std::uint32_t>(cutHeight), applied)} *
                                   (std::uint64_t{SampledSide(static_cast<std::uint32_t>(cutWidth), applied)} * 3 + 1);
  if (image.pixels == nullptr || image.pixelsCapacity < pixelsSize) {
    steps.pixelsZero = false;
    if (!ReplaceBuffer(platform, image.pixels, image.pixelsCapacity, pixelsSize)) {
      SetMessage(message, kNoMemory);
      return 0;
    }
  }
  // The sampling writes every byte of the sampled rows, so the pixels are cleared here only when
  // the take ends before its read-back (they then show a black picture): clearing them before a
  // read-back would put a pass over the whole buffer, and its page faults, into the take's step.
  const auto blackPixels = [&image, &steps] {
    if (!steps.pixelsZero) std::memset(image.pixels, 0, image.pixelsCapacity);
    steps.pixelsZero = true;
  };
  image.height = static_cast<std::uint16_t>(height);
  image.width = static_cast<std::uint16_t>(width);
  const std::uint64_t canvasSize = ReadBackCanvasSize(cutWidth, cutHeight);
  if (!EnsureCanvas(platform, image, steps, canvasSize)) {
    blackPixels();
    SetMessage(message, kNoMemory);
    return 0;
  }
  xPercent = Percent(xPercent);
  yPercent = Percent(yPercent);
  const std::uint8_t rate = TakePositionAndRate(image, xPercent, yPercent, sampleRate);

  const auto readBack = reinterpret_cast<QvReadPixelsFn>(query(kQueryReadBack, 0));
  if (readBack == nullptr) {
    blackPixels();
    return 0;
  }
  width = cutWidth;
  height = cutHeight;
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
  // The canvas holds 3 bytes a pixel: any other format or type would write past it.
  if ((format != QV_GL_RGB && format != QV_GL_BGR) || type != QV_GL_UNSIGNED_BYTE) {
    blackPixels();
    if (message != nullptr) FormatText(message, kCaptureMessageSize, kUnsupportedFormat, format, type);
    return 0;
  }
  readBack(x, y, width, height, format, type, image.canvas);
  steps.bgr = format == QV_GL_BGR;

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
    steps.varied = SampleSurfaceRows(image, steps, steps.nextRow, end, steps.varied);
  } else {
    SampleReadBackRows(image, steps.rate, steps.bgr, steps.nextRow, end);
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
