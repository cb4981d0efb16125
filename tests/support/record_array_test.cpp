#include "support/record_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace qv {
namespace {

// Hands out malloc blocks, records every request, and refuses the request numbered failAt.
class TestAllocator final : public Allocator {
 public:
  void* Allocate(std::size_t size) override {
    // Refused requests are counted too, so the next attempt gets a new number and can succeed.
    ++requests;
    if (requests == failAt) return nullptr;
    sizes.push_back(size);
    ++outstanding;
    return std::malloc(size);
  }
  void Free(void* block) override {
    // Freeing null is allowed and must not lower the count of open blocks.
    if (block == nullptr) return;
    --outstanding;
    std::free(block);
  }

  int requests = 0;
  // Requests count up from 1, so -1 refuses none.
  int failAt = -1;
  // Blocks handed out and not yet freed; 0 at the end means that nothing leaked.
  int outstanding = 0;
  std::vector<std::size_t> sizes;
};

struct Rule {
  std::int32_t id;
  char name[8];
};

Rule MakeRule(std::int32_t id) {
  // Zeroing the whole record leaves a NUL after the single letter set below.
  Rule r{};
  r.id = id;
  r.name[0] = static_cast<char>('a' + id % 26);
  return r;
}

TEST(RecordArrayTest, GrowsByStepThenDoublesAndKeepsRecords) {
  TestAllocator allocator;
  RecordArray array(sizeof(Rule), allocator);
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.Capacity(), 0);
  EXPECT_EQ(array.At(0), nullptr);

  std::vector<std::int32_t> capacities;
  for (std::int32_t i = 0; i < 17; ++i) {
    Rule r = MakeRule(i);
    ASSERT_EQ(array.Append(&r), i + 1);
    capacities.push_back(array.Capacity());
  }
  EXPECT_EQ(capacities[0], 4);  // first append
  EXPECT_EQ(capacities[3], 4);
  EXPECT_EQ(capacities[4], 8);   // fifth
  EXPECT_EQ(capacities[8], 16);  // ninth
  EXPECT_EQ(capacities[16], 32);
  EXPECT_EQ(allocator.sizes,
            (std::vector<std::size_t>{4 * sizeof(Rule), 8 * sizeof(Rule), 16 * sizeof(Rule), 32 * sizeof(Rule)}));
  EXPECT_EQ(allocator.outstanding, 1);  // old blocks were freed

  for (std::int32_t i = 0; i < 17; ++i) {
    const auto* r = static_cast<const Rule*>(array.At(i));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, i);
    EXPECT_EQ(r->name[0], 'a' + i % 26);
  }
  EXPECT_EQ(array.At(-1), nullptr);
  EXPECT_EQ(array.At(17), nullptr);
  EXPECT_NE(array.At(16), nullptr);

  array.Release();
  EXPECT_EQ(allocator.outstanding, 0);
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.Capacity(), 0);
}

// Steps of 1 and below are ignored and leave the default of 4 in force.
TEST(RecordArrayTest, SetGrowByTakesOnlyStepsAboveOne) {
  struct Case {
    std::int32_t step;
    std::int32_t expectedStep;
  };
  for (Case c : {Case{1, 4}, Case{0, 4}, Case{-8, 4}, Case{2, 2}, Case{1024, 1024}}) {
    TestAllocator allocator;
    RecordArray array(4, allocator);
    array.SetGrowBy(c.step);
    EXPECT_EQ(array.GrowBy(), c.expectedStep) << c.step;
    std::int32_t value = 7;
    array.Append(&value);
    EXPECT_EQ(array.Capacity(), c.expectedStep) << c.step;
  }
}

TEST(RecordArrayTest, LargeStepThenDoubles) {
  TestAllocator allocator;
  RecordArray array(4, allocator);
  array.SetGrowBy(1024);
  for (std::int32_t i = 0; i < 1025; ++i) ASSERT_EQ(array.Append(&i), i + 1);
  // Only the first block follows the step; the 1025th record doubles the capacity to 2048 rather
  // than adding another 1024.
  EXPECT_EQ(allocator.sizes, (std::vector<std::size_t>{1024 * 4, 2048 * 4}));
  EXPECT_EQ(*static_cast<const std::int32_t*>(array.At(1024)), 1024);
}

TEST(RecordArrayTest, ClearKeepsStorageForRefilling) {
  TestAllocator allocator;
  RecordArray array(sizeof(Rule), allocator);
  for (std::int32_t i = 0; i < 6; ++i) {
    Rule r = MakeRule(i);
    array.Append(&r);
  }
  int requestsBefore = allocator.requests;
  array.Clear();
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.At(0), nullptr);
  // Six records had grown the block to 8 slots, and Clear gives none of them back.
  EXPECT_EQ(array.Capacity(), 8);
  for (std::int32_t i = 0; i < 8; ++i) {
    Rule r = MakeRule(100 + i);
    EXPECT_EQ(array.Append(&r), i + 1);
  }
  // Eight appends fit into the kept block, so the allocator was not asked again.
  EXPECT_EQ(allocator.requests, requestsBefore);
  EXPECT_EQ(static_cast<const Rule*>(array.At(0))->id, 100);
}

TEST(RecordArrayTest, FailedAppendLeavesArrayUnchanged) {
  TestAllocator allocator;
  allocator.failAt = 2;  // the growth from 4 to 8
  RecordArray array(sizeof(Rule), allocator);

  // A null record is refused before any storage is requested.
  EXPECT_EQ(array.Append(nullptr), 0);
  EXPECT_EQ(array.Capacity(), 0);
  EXPECT_EQ(allocator.requests, 0);

  for (std::int32_t i = 0; i < 4; ++i) {
    Rule r = MakeRule(i);
    ASSERT_EQ(array.Append(&r), i + 1);
  }
  Rule fifth = MakeRule(4);
  // Growing needs a second block while the first still holds the records, so a refusal loses
  // nothing.
  EXPECT_EQ(array.Append(&fifth), 0);
  EXPECT_EQ(array.Count(), 4);
  EXPECT_EQ(array.Capacity(), 4);
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<const Rule*>(array.At(i))->id, i);

  // The next attempt may succeed; nothing was lost by the failure.
  EXPECT_EQ(array.Append(&fifth), 5);
  EXPECT_EQ(static_cast<const Rule*>(array.At(4))->id, 4);
}

TEST(RecordArrayTest, FirstAllocationFailing) {
  TestAllocator allocator;
  allocator.failAt = 1;
  RecordArray array(sizeof(Rule), allocator);
  Rule r = MakeRule(1);
  EXPECT_EQ(array.Append(&r), 0);
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.Capacity(), 0);
  EXPECT_EQ(array.At(0), nullptr);
}

// A record owning a heap buffer, like a master file transfer.
struct Transfer {
  // Comes from malloc directly, so the allocator's outstanding count does not include it.
  char* buffer;
  // Points at the test's counter, so bytewise copies of a record all count in the same place.
  int* clears;
  void Clear() {
    std::free(buffer);
    buffer = nullptr;
    ++*clears;
  }
};

TEST(TypedRecordArrayTest, ReleaseClearsEachRecordInUse) {
  TestAllocator allocator;
  int clears = 0;
  {
    TypedRecordArray<Transfer> transfers(allocator);
    for (int i = 0; i < 5; ++i) {
      // The array's bytewise copy takes over the buffer. Transfer has no destructor, so the local
      // t going out of scope does not free it.
      Transfer t{static_cast<char*>(std::malloc(16)), &clears};
      ASSERT_EQ(transfers.Append(t), i + 1);
    }
    EXPECT_EQ(transfers.Capacity(), 8);
    transfers.Release();
    // Also shows that growing from 4 to 8 moved the records without clearing them; otherwise the
    // count would be higher.
    EXPECT_EQ(clears, 5);  // the 5 in use, not the 8 slots
    EXPECT_EQ(transfers.Count(), 0);
    EXPECT_EQ(allocator.outstanding, 0);

    // A released array can be filled again, starting with a new block.
    Transfer t{static_cast<char*>(std::malloc(16)), &clears};
    transfers.Append(t);
  }  // destruction releases as well
  EXPECT_EQ(clears, 6);
  EXPECT_EQ(allocator.outstanding, 0);
}

TEST(TypedRecordArrayTest, PlainRecordsAreCopiedBytewise) {
  TestAllocator allocator;
  TypedRecordArray<Rule> rules(allocator);
  Rule r = MakeRule(3);
  rules.Append(r);
  // Changes only the local record, so the id read back must still be 3.
  r.id = 99;  // the table holds its own copy
  ASSERT_NE(rules.At(0), nullptr);
  EXPECT_EQ(rules.At(0)->id, 3);
  EXPECT_EQ(rules.At(1), nullptr);
  rules.Release();
  EXPECT_EQ(allocator.outstanding, 0);
}

}  // namespace
}  // namespace qv
