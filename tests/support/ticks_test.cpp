#include "support/ticks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qv {
namespace {

TEST(Elapsed, WrapAndBackwardSteps) {
  struct Case {
    std::uint32_t now, then, expected;
  } cases[] = {
      {100, 40, 60},
      {16, 0x80000000u - 16, 32},                     // the counter is taken to wrap at 2^31
      {1000000 - 6000, 1000000, 0x80000000u - 6000},  // six seconds back: work at once
      {1000000 - 1000, 1000000, 0},                   // one second back: nothing has passed
      {1000000 - 4999, 1000000, 0},
      {1000000 - 5000, 1000000, 0x80000000u - 5000},
      {1234 + 0x80000000u, 1234, 0},
      {5, 0xFFFFFFFFu, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(Elapsed(c.now, c.then), c.expected) << c.now << " " << c.then;
}

}  // namespace
}  // namespace qv
