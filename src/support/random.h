// The client's pseudo-random generator: the classic Windows C runtime rand(), so that both
// builds draw the same 15-bit values from the same seed and tests can predict them.
#pragma once

#include <cstdint>

namespace qv {

class Random {
 public:
  void Seed(std::uint32_t seed) { state_ = seed; }
  // 0 to 32767.
  int Draw() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }
  std::uint32_t State() const { return state_; }

 private:
  std::uint32_t state_ = 1;  // the runtime's value before any seeding
};

}  // namespace qv
