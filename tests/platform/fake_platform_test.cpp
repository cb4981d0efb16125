// The test double other suites build on: its clock, resolver and allocation hook must do what
// its header promises, or every "Memory Allocation" and timing test elsewhere proves nothing.
#include "testing/fake_platform.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::testing {
namespace {

// Walks one FakePlatform through its failure modes in turn: a single failure after N successes,
// every call failing, and every call failing from a given point on. The counters run on between
// the phases, so the totals at the end cover the whole sequence.
TEST(FakePlatformTest, FailAllocationAfterFailsExactlyTheNextOneAfterN) {
  FakePlatform platform;
  std::vector<void*> blocks;
  platform.FailAllocationAfter(2);
  for (int i = 0; i < 4; ++i) blocks.push_back(platform.Allocate(8));
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr) << "one failure, then allocations succeed again";
  EXPECT_EQ(platform.AllocationCount(), 4u);
  EXPECT_EQ(platform.FailedAllocations(), 1u);
  EXPECT_EQ(platform.LiveBlocks(), 3u);

  // From here on the null results are checked but not stored; only blocks that must be freed join
  // the vector.
  platform.FailAllocationAfter(0);
  EXPECT_EQ(platform.Allocate(8), nullptr) << "after 0: the very next one fails";

  platform.FailAllAllocations();
  EXPECT_EQ(platform.Allocate(1), nullptr);
  EXPECT_EQ(platform.Allocate(1), nullptr);
  platform.AllowAllocations();

  platform.FailAllocationsFrom(1);
  void* before = platform.Allocate(1);
  EXPECT_NE(before, nullptr);
  blocks.push_back(before);
  EXPECT_EQ(platform.Allocate(1), nullptr) << "from the second one on, every one fails";
  EXPECT_EQ(platform.Allocate(1), nullptr);
  platform.AllowAllocations();
  void* last = platform.Allocate(1);
  EXPECT_NE(last, nullptr);
  blocks.push_back(last);

  for (void* block : blocks) platform.Free(block);  // null included
  EXPECT_EQ(platform.LiveBlocks(), 0u);
  // One failure from the first phase, one from the zero count, then two from each of the last two
  // modes: 1 + 1 + 2 + 2.
  EXPECT_EQ(platform.FailedAllocations(), 6u);
}

TEST(FakePlatformTest, ClockAndResolverAreTheTestsOwn) {
  FakePlatform platform;
  // 0xFFFFFFF0 + 0x20 is 0x100000010, and keeping the low 32 bits leaves 0x10.
  platform.SetTick(0xFFFFFFF0u);
  platform.AdvanceTick(0x20);
  EXPECT_EQ(platform.TickCount(), 0x10u) << "wraps like GetTickCount";
  LocalTime stamp;
  stamp.year = 2004;
  stamp.month = 2;
  stamp.day = 29;
  platform.SetLocalNow(stamp);
  EXPECT_EQ(platform.LocalNow().day, 29);
  platform.SetCalendarNow(1077998400);
  EXPECT_EQ(platform.CalendarNow(), 1077998400);

  platform.AddHost("QVMASTER1.EXAMPLE", "10.1.2.3");
  char dotted[16] = {};
  ASSERT_TRUE(platform.LookupHost("QVMASTER1.EXAMPLE", dotted, sizeof(dotted)));
  EXPECT_STREQ(dotted, "10.1.2.3");
  EXPECT_FALSE(platform.LookupHost("qvmaster1.example", dotted, sizeof(dotted)));
  EXPECT_FALSE(platform.LookupHost("127.0.0.1", dotted, sizeof(dotted))) << "no real resolver";
  // Misses count too: one hit and two misses make 3, and the last name is kept although it did not
  // resolve.
  EXPECT_EQ(platform.LookupCount(), 3);
  EXPECT_EQ(platform.LastLookup(), "127.0.0.1");
  EXPECT_TRUE(platform.IsDottedAddress("127.0.0.1"));
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

TEST(FakePlatformCalendar, LocalTimeOfIsUtcOnceTheCalendarIsSet) {
  FakePlatform platform;
  platform.SetCalendarNow(0);
  // Minus one second must round down to day -1, second 86399, where truncating division would give
  // day 0. 951782400 is exactly 11016 days and lands on 29 February because 2000, divisible by
  // 400, is a leap year.
  struct Case {
    std::int64_t seconds;
    LocalTime expected;
  } cases[] = {
      {1078470309, {2004, 3, 5, 7, 5, 9}},
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const LocalTime t = platform.LocalTimeOf(c.seconds);
    EXPECT_EQ(t.year, c.expected.year) << c.seconds;
    EXPECT_EQ(t.month, c.expected.month) << c.seconds;
    EXPECT_EQ(t.day, c.expected.day) << c.seconds;
    EXPECT_EQ(t.hour, c.expected.hour) << c.seconds;
    EXPECT_EQ(t.minute, c.expected.minute) << c.seconds;
    EXPECT_EQ(t.second, c.expected.second) << c.seconds;
  }
}

}  // namespace
}  // namespace qv::testing
