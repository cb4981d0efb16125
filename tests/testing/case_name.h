// Names of parameterised test cases, so that a failing case reads as words in the test output
// rather than as the bytes of its parameter struct.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::testing {

// "3_0_42_640_480": the case's index (which keeps names unique) and the words of text, with every
// run of characters that a test name cannot hold turned into one '_'.
inline std::string CaseName(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index);
  bool gap = true;
  for (const char c : text) {
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (word) {
      if (gap) name += '_';
      name += c;
    }
    gap = !word;
  }
  return name;
}

}  // namespace qv::testing
