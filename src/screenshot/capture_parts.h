// The parts that the two ways of the screen capture share: the texts they report, the sizes they
// cut a request to, their buffers, and the row sampling that follows either take. Only the
// capture's own files include it: the rest of the client goes through screen_capture.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "screenshot/screen_capture.h"

namespace qv {

struct ScreenImage;

namespace capture {

inline constexpr char kInvalidSize[] = "ERROR: Invalid Height/Width parameters specified";
inline constexpr char kNoMemory[] = "ERROR: Unable to Allocate Memory for the operation";
inline constexpr char kSolid[] = "Captured Solid DDraw Texture";

// The image holds its sizes and positions in 16 bits. No window or screen that a capture cuts
// the request to is larger, so a larger request is the same request as this.
inline constexpr std::int32_t kMaxSide = 0xFFFF;

inline constexpr std::size_t kReadBackBytesPerPixel = 3;

// Copies text into the caller's message, which may be null.
void SetMessage(char* message, const char* text);

// The sample rate a capture applies: 1, 2 or 4 as requested, else 1.
inline std::uint8_t AppliedRate(std::int32_t requested) {
  return requested == 1 || requested == 2 || requested == 4 ? static_cast<std::uint8_t>(requested) : 1;
}

inline std::uint16_t SampledSide(std::uint32_t side, std::uint8_t rate) {
  const std::uint32_t sampled = side / rate;
  return static_cast<std::uint16_t>(sampled < 1 ? 1 : sampled);
}

inline std::uint16_t Side16(std::int64_t side) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(side, 0, kMaxSide));
}

inline std::uint32_t CeilDiv(std::int64_t value, std::uint32_t by) {
  return static_cast<std::uint32_t>((value + by - 1) / by);
}

// Bytes one source pixel takes in memory for the depths the capture converts; 0 for any other
// depth (whose pixels all read as black, so nothing of them is copied).
inline std::size_t SourceBytesPerPixel(std::uint32_t bitsPerPixel) {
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

// What both takes do first: no sampling is left over from an earlier take, and none of the
// surface's rows is held.
void ResetTake(CaptureSteps& steps);
// The request as a take makes it: false (message set) when a side is below 1; else the sides cut
// to what the image holds and the position to 0 to 100 percent.
bool CutRequest(const CaptureRequest& request, char* message, CaptureRequest* cut);
// The requested position (already cut) and the rate the capture applies, as the image keeps them
// on entry. Returns the rate.
std::uint8_t TakePositionAndRate(ScreenImage& image, const CaptureRequest& cut);
// Rows of the take are left to sample: from the surface's rows (else the read-back's).
void BeginSampling(CaptureSteps& steps, bool surface, std::uint8_t rate);

// Frees buffer and allocates size bytes in its place. On failure (or a size beyond 32 bits)
// the image is left without that buffer and with capacity 0.
bool ReplaceBuffer(Allocator& memory, std::uint8_t*& buffer, std::uint32_t& capacity, std::uint64_t size);
// Makes the canvas hold at least size bytes, keeping a large enough one.
bool EnsureCanvas(Allocator& memory, ScreenImage& image, CaptureSteps& steps, std::uint64_t size);

// Samples and converts sampled rows [first, end) of the surface way into pixels: the pixels on
// the surface from the canvas, the others as all-zero source pixels. Returns true when two
// different pixels were written (only looked for while varied is false).
bool SampleSurfaceRows(ScreenImage& image, const CaptureSteps& steps, std::uint32_t first, std::uint32_t end,
                       bool varied);
// The read-back's rows come bottom row first: canvas row i * rate fills sampled row
// sampledHeight - 1 - i. Rows [first, end) of i.
void SampleReadBackRows(ScreenImage& image, std::uint8_t rate, bool bgr, std::uint32_t first, std::uint32_t end);

}  // namespace capture
}  // namespace qv
