// SecureDraws: whole numbers for the client's secrets, drawn from the platform's secure random
// source. A number below a bound comes by rejection (a byte at or past the largest multiple of
// the bound is drawn again), so every value is as likely as every other. The source is read in
// small batches; what is left of a batch is wiped when the object ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qv {

class SecureDraws {
 public:
  explicit SecureDraws(Platform& platform) : platform_(platform) {}
  ~SecureDraws();
  SecureDraws(const SecureDraws&) = delete;
  SecureDraws& operator=(const SecureDraws&) = delete;

  // A number from 0 to bound - 1. REQUIRES: 1 <= bound <= 256. False when the source failed, or
  // gave nothing but rejected bytes for so long that it cannot be working; every later call is
  // then false too.
  bool Below(std::uint32_t bound, std::uint32_t* value);
  // 32 bits, each as likely 0 as 1. False as for Below.
  bool Bits32(std::uint32_t* value);

 private:
  bool Byte(std::uint8_t* value);

  static constexpr std::size_t kBatch = 32;
  static constexpr int kMaxRejections = 64;

  Platform& platform_;
  std::uint8_t batch_[kBatch] = {};
  std::size_t used_ = kBatch;
  bool failed_ = false;
};

}  // namespace qv
