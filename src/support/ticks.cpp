#include "support/ticks.h"

namespace qv {

std::uint32_t Elapsed(std::uint32_t now, std::uint32_t then) {
  const auto d = static_cast<std::int32_t>(now - then);
  if (d >= 0) return static_cast<std::uint32_t>(d);
  if (d > -5000) return 0;
  return static_cast<std::uint32_t>(d) - 0x80000000u;
}

}  // namespace qv
