/*
 * Checks the signature, reads the header, bounds the pixel count and only then decodes into a
 * buffer that is thrown away, since just the outcome matters.
 */
#include "png_check.h"

#include <png.h>

#include <vector>

namespace qv::tools {

PngCheck CheckPng(const std::uint8_t* bytes, std::size_t length) {
  PngCheck result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (length < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
    result.problem = "no PNG signature";
    return result;
  }
  if (png_image_begin_read_from_memory(&image, bytes, length) == 0) {
    result.problem = image.message;
    png_image_free(&image);
    return result;
  }
  result.width = image.width;
  result.height = image.height;
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the limit.
  if (static_cast<std::uint64_t>(image.width) * image.height > kLargestPngPixels) {
    result.problem = "picture too large to decode";
    png_image_free(&image);
    return result;
  }
  // Set before PNG_IMAGE_SIZE, which derives the buffer size from it, four bytes a pixel here.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    result.problem = image.message;
    png_image_free(&image);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace qv::tools
