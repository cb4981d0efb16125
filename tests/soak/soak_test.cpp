// The soak's short form: one hour of play on the fake clock in two half-hour rounds, the tick
// count passing 2^32 in the first and stepping back now and then. Every timer fires in both
// rounds, in every minute it should and again after the wrap, and the heap of the second round
// is the first one's. The wrap comes at moments where a timer is under way.
#include <gtest/gtest.h>

#include <ostream>

#include "soak/soak_day.h"

namespace qv::soak {
namespace {

struct WrapCase {
  const char* name;
  std::uint32_t wrapAtMs;  // into the first round
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class SoakTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(SoakTest, AnHourOfPlayThroughTheWrapKeepsEveryTimerAndTheHeapFlat) {
  SoakPlan plan;
  plan.segments = 2;
  plan.segmentMs = 1800000;
  plan.wrapAtMs = GetParam().wrapAtMs;
  const SoakResult result = RunSoak(plan);
  EXPECT_EQ(result.wrapAtFrameMs, static_cast<std::int64_t>(plan.wrapAtMs));
  const std::vector<std::string> failures = Check(plan, result);
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << all << Report(plan, result);
}

INSTANTIATE_TEST_SUITE_P(, SoakTest,
                         ::testing::Values(WrapCase{"UploadUnderWay", 17 * 60000 + 40000},
                                           WrapCase{"FileTransferAndItsResend", 12 * 60000 + 64},
                                           WrapCase{"AgentInstallation", 21 * 60000 + 32},
                                           WrapCase{"QuietMinute", 25 * 60000}),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::soak
