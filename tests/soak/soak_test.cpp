// The soak's short form: one hour of play on the fake clock in two half-hour rounds, the tick
// count passing 2^32 in the first and stepping back now and then. Every timer fires in both
// rounds and in every minute it should, and the heap of the second round is the first one's.
#include <gtest/gtest.h>

#include "soak/soak_day.h"

namespace qv::soak {
namespace {

TEST(Soak, AnHourOfPlayThroughTheWrapKeepsEveryTimerAndTheHeapFlat) {
  SoakPlan plan;
  plan.segments = 2;
  plan.segmentMs = 1800000;
  plan.wrapAtMs = 25 * 60000;
  const SoakResult result = RunSoak(plan);
  const std::vector<std::string> failures = Check(plan, result);
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << all << Report(plan, result);
}

}  // namespace
}  // namespace qv::soak
