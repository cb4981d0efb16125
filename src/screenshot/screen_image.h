// ScreenImage: one capture attempt's picture as it travels through the screenshot stages. The
// capture fills `pixels` (sampled rows, each a filter byte 0 and RGB triples, top row first);
// stamping lays out the framed picture in `canvas`; PNG encoding turns `canvas` into the file.
// Both buffers are owned by the image and come from the client's allocator.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace qv {

struct ScreenImage {
  std::uint8_t* pixels = nullptr;  // owned; pixelsCapacity bytes
  std::uint8_t* canvas = nullptr;  // owned; canvasCapacity bytes
  std::uint16_t height = 0;
  std::uint16_t width = 0;
  std::uint16_t windowWidth = 0;
  std::uint16_t windowHeight = 0;
  std::uint16_t y = 0;  // percent on entry, first captured row after the capture
  std::uint16_t x = 0;  // percent on entry, first captured column after the capture
  std::uint16_t sampledWidth = 0;
  std::uint16_t sampledHeight = 0;
  std::uint16_t marginTop = 10;
  std::uint16_t marginLeft = 10;
  std::uint16_t marginRight = 10;
  std::uint16_t marginBottom = 10;
  std::uint32_t pixelsCapacity = 0;
  std::uint32_t canvasCapacity = 0;
  std::uint32_t canvasSize = 0;
  std::uint32_t pngSize = 0;
  std::uint32_t bitsPerPixel = 0;
  std::int32_t pitch = 0;
  std::uint8_t sampleRate = 1;
};

// A new image in its initial state, or null when it cannot be allocated.
ScreenImage* NewScreenImage(Allocator& allocator);
// Frees the image and both of its buffers. Null is fine.
void ReleaseScreenImage(Allocator& allocator, ScreenImage* image);

}  // namespace qv
