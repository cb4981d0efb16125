// Decodes a PNG file held in memory completely (every chunk, CRC and compressed row), so a saved
// upload can be told to be a picture: its width and height, or why it is not one. Pictures above
// kLargestPngPixels are refused before any row is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::tools {

constexpr std::uint64_t kLargestPngPixels = 16u << 20;

struct PngCheck {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string problem;  // when not ok
};

PngCheck CheckPng(const std::uint8_t* bytes, std::size_t length);

}  // namespace qv::tools
