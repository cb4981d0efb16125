// Stamped images made by hand for the PNG stage's tests and benchmark: a ScreenImage whose
// `pixels` hold the sampled picture and whose `canvas` holds the framed rows (filter byte 0 and
// RGB triples per row), both from the given allocator and exactly as large as their contents.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "screenshot/screen_image.h"

namespace qv::testing {

enum class Content {
  kScene,      // smooth shading, hard-edged shapes and a little grain, like a game's picture
  kNoise,      // random bytes: the stream comes out larger than the rows
  kFlat,       // all black
  kDither2,    // every byte one of two values at random: deflate's hardest picture
  kDither4,    // every byte one of four values at random
  kOneColour,  // one colour that is not black
};

struct ImageShape {
  std::uint16_t sampledWidth;
  std::uint16_t sampledHeight;
  std::uint16_t marginTop;
  std::uint16_t marginLeft;
  std::uint16_t marginRight;
  std::uint16_t marginBottom;
  Content content;
};

inline std::uint8_t PictureByte(Content content, std::uint32_t x, std::uint32_t y, int channel, std::uint32_t& seed) {
  seed = seed * 214013u + 2531011u;
  const std::uint32_t draw = seed >> 16;
  switch (content) {
    case Content::kNoise:
      return static_cast<std::uint8_t>(draw);
    case Content::kFlat:
      return 0;
    case Content::kDither2:
      return (draw & 1) != 0 ? 0xE0 : 0x20;
    case Content::kDither4:
      return static_cast<std::uint8_t>(0x18 + 0x40 * (draw & 3));
    case Content::kOneColour:
      return static_cast<std::uint8_t>(0x5B + 0x26 * channel);
    case Content::kScene:
      break;
  }
  // Sky above a horizon, floor below, a few walls; grain of a few levels on top.
  const std::uint32_t horizon = 140;
  std::uint32_t base = y < horizon ? 90 + y / 2 + channel * 30 : 60 + (y - horizon) / 3 + ((x / 32 + y / 16) % 2) * 20;
  if ((x / 48) % 5 == 2 && y > 60) base = 150 - channel * 40;
  return static_cast<std::uint8_t>(base + (draw & 7));
}

// REQUIRES: the image fits the allocator; returns null when it does not.
inline ScreenImage* NewStampedImage(Allocator& allocator, const ImageShape& shape) {
  ScreenImage* image = NewScreenImage(allocator);
  if (image == nullptr) return nullptr;
  image->sampledWidth = shape.sampledWidth;
  image->sampledHeight = shape.sampledHeight;
  image->width = shape.sampledWidth;
  image->height = shape.sampledHeight;
  image->marginTop = shape.marginTop;
  image->marginLeft = shape.marginLeft;
  image->marginRight = shape.marginRight;
  image->marginBottom = shape.marginBottom;

  const std::uint32_t sampledRow = 1 + 3u * shape.sampledWidth;
  const std::uint32_t width = std::uint32_t{shape.marginLeft} + shape.sampledWidth + shape.marginRight;
  const std::uint32_t height = std::uint32_t{shape.marginTop} + shape.sampledHeight + shape.marginBottom;
  const std::uint32_t row = 1 + 3 * width;
  image->pixelsCapacity = sampledRow * shape.sampledHeight;
  image->pixels = static_cast<std::uint8_t*>(allocator.Allocate(image->pixelsCapacity));
  image->canvasSize = row * height;
  image->canvasCapacity = image->canvasSize;
  image->canvas = static_cast<std::uint8_t*>(allocator.Allocate(image->canvasSize));
  if (image->pixels == nullptr || image->canvas == nullptr) {
    ReleaseScreenImage(allocator, image);
    return nullptr;
  }

  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < shape.sampledHeight; ++y) {
    std::uint8_t* p = image->pixels + y * sampledRow;
    *p++ = 0;
    for (std::uint32_t x = 0; x < shape.sampledWidth; ++x)
      for (int channel = 0; channel < 3; ++channel) *p++ = PictureByte(shape.content, x, y, channel, seed);
  }
  // The frame is black; the picture sits inside it; the text area below holds a few light bits.
  std::memset(image->canvas, 0, image->canvasSize);
  for (std::uint32_t y = 0; y < shape.sampledHeight; ++y)
    std::memcpy(image->canvas + (shape.marginTop + y) * row + 1 + 3 * shape.marginLeft,
                image->pixels + y * sampledRow + 1, 3u * shape.sampledWidth);
  if (shape.content != Content::kFlat && shape.content != Content::kOneColour) {
    for (std::uint32_t y = shape.marginTop + shape.sampledHeight + 2; y + 2 < height; y += 3)
      for (std::uint32_t x = 2; x + 2 < width; x += 5) std::memset(image->canvas + y * row + 1 + 3 * x, 0xC0, 3);
  }
  return image;
}

}  // namespace qv::testing
