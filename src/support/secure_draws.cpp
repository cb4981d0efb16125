#include "support/secure_draws.h"

namespace qv {

SecureDraws::~SecureDraws() {
  // Through a volatile pointer, so that the compiler cannot drop the stores as dead.
  volatile std::uint8_t* bytes = batch_;
  for (std::size_t i = 0; i < kBatch; ++i) bytes[i] = 0;
}

bool SecureDraws::Byte(std::uint8_t* value) {
  if (failed_) return false;
  if (used_ == kBatch) {
    if (!platform_.SecureRandom(batch_, kBatch)) {
      failed_ = true;
      return false;
    }
    used_ = 0;
  }
  *value = batch_[used_];
  batch_[used_++] = 0;
  return true;
}

bool SecureDraws::Below(std::uint32_t bound, std::uint32_t* value) {
  if (bound < 1 || bound > 256) return false;
  const std::uint32_t limit = 256 - 256 % bound;
  for (int attempt = 0; attempt < kMaxRejections; ++attempt) {
    std::uint8_t byte = 0;
    if (!Byte(&byte)) return false;
    if (byte < limit) {
      *value = byte % bound;
      return true;
    }
  }
  failed_ = true;
  return false;
}

bool SecureDraws::Bits32(std::uint32_t* value) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t byte = 0;
    if (!Byte(&byte)) return false;
    bits = (bits << 8) | byte;
  }
  *value = bits;
  return true;
}

}  // namespace qv
