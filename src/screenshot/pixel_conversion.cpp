// The capture's pixel conversion: the sampled rows of either take thinned out by the sample rate
// into the image's `pixels` (filter byte 0 and RGB triples per row, top row first). Whole rows
// are converted at a time, one loop per pixel format.
#include <algorithm>
#include <cstring>

#include "screenshot/capture_parts.h"
#include "screenshot/screen_image.h"

namespace qv {
namespace capture {
namespace {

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

// Every rate-th triple of source into count triples at out. Each triple moves as one 4-byte
// copy whose last byte the next triple overwrites (the last triple moves as 3 bytes), so the loop
// costs a load and a store per pixel rather than three of each.
void CopyEveryRateth(const std::uint8_t* source, std::size_t step, std::uint32_t count, std::uint8_t* out) {
  if (count == 0) return;
  for (std::uint32_t j = 0; j + 1 < count; ++j, source += step, out += 3) std::memcpy(out, source, 4);
  std::memcpy(out, source, 3);
}

}  // namespace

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

}  // namespace capture
}  // namespace qv
