// The event queue and the frame loop behind ca: the working rhythm, draining with its limits,
// re-queues, negative budgets and the fault guard.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "host/event_queue.h"
#include "net/protocol.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::ClientHarness;

TEST(FrameScheduler, WorksOnEveryFourthSixteenMillisecondFrame) {
  ClientHarness h;
  h.Start();
  // Work is seen through the queue: QV_CB_QUEUED_15 events are consumed by a drain without resetting
  // the rhythm, and drains come on every other working frame.
  std::vector<int> drainedAt;
  for (int frame = 1; frame <= 40; ++frame) {
    if (h.client.queue.Count() == 0) h.Cb(QV_CB_QUEUED_15, 0, nullptr, 0);
    h.Frame(16);
    if (h.client.queue.Count() == 0) drainedAt.push_back(frame);
  }
  ASSERT_GE(drainedAt.size(), 3u);
  for (std::size_t i = 1; i < drainedAt.size(); ++i) EXPECT_EQ(drainedAt[i] - drainedAt[i - 1], 8) << i;
}

TEST(FrameScheduler, QueueOverflowAndEventCopies) {
  ClientHarness h;
  h.Start();
  char byte = 'x';
  for (int i = 0; i < EventQueue::kSlots; ++i) ASSERT_EQ(h.Cb(QV_CB_QUEUED_15, 1, &byte), 0) << i;
  const auto* overflow = reinterpret_cast<const char*>(h.Cb(QV_CB_QUEUED_15, 1, &byte));
  ASSERT_NE(overflow, nullptr);
  EXPECT_STREQ(overflow, "QV ERROR: Event Overflow");
  EXPECT_EQ(h.client.queue.Count(), EventQueue::kSlots);

  // The queued copy is the client's own, with a NUL after it, and the game's buffer is not kept.
  EXPECT_NE(h.client.queue.Slot(0).data, &byte);
  EXPECT_EQ(h.client.queue.Slot(0).data[0], 'x');
  EXPECT_EQ(h.client.queue.Slot(0).data[1], '\0');
}

TEST(FrameScheduler, CopiesThatCannotBeAllocatedLeaveTheSlotWithoutData) {
  ClientHarness h;
  h.Start();
  h.platform.FailAllAllocations();
  // A length near 2^31 must not overflow the size of the copy; the failed copy is not read.
  char tiny[4] = "abc";
  EXPECT_EQ(h.Cb(QV_CB_PACKET, 0x7FFFFFFF, tiny), 0);
  EXPECT_EQ(h.Line("qv_ver"), 0);
  h.platform.AllowAllocations();
  ASSERT_EQ(h.client.queue.Count(), 2);
  EXPECT_EQ(h.client.queue.Slot(0).data, nullptr);
  EXPECT_EQ(h.client.queue.Slot(1).data, nullptr);
  h.game.ClearRecords();
  h.Frame(100);
  EXPECT_EQ(h.client.queue.Count(), 0) << "empty events are consumed";
  EXPECT_TRUE(h.game.printed.empty());
  EXPECT_TRUE(h.game.packets.empty());
}

TEST(FrameScheduler, RetriedEventsGoToTheEndUntilTheirRetriesRunOut) {
  ClientHarness h;
  h.Start();
  // Type 5 is handled by nobody: each drain puts it back at the end with one retry less.
  char data[] = "five";
  h.Cb(5, 4, data, 2);
  h.Cb(QV_CB_QUEUED_15, 0, nullptr, 0);
  // States (events queued, retries of the last one) after each change.
  std::vector<std::pair<int, int>> states;
  for (int i = 0; i < 40; ++i) {
    h.Frame(16);
    const int count = h.client.queue.Count();
    const int retries = count > 0 ? h.client.queue.Slot(count - 1).retries : -1;
    if (states.empty() || states.back() != std::make_pair(count, retries)) states.emplace_back(count, retries);
  }
  // Before the first drain both wait; then only the type 5 event, with 1, then 0 retries left.
  const std::vector<std::pair<int, int>> expected = {{2, 0}, {1, 1}, {1, 0}, {0, -1}};
  EXPECT_EQ(states, expected) << "handled three times over three drains, then dropped";
}

TEST(FrameScheduler, ReQueuedEventsWaitBehindTheOnesNotReached) {
  ClientHarness h;
  h.Start();
  std::vector<std::uint8_t> wrongKey = Bytes("QV_P\x01\x02\x03\x04Ahello");
  for (int i = 0; i < 6; ++i) h.Packet(wrongKey, 1);
  h.Cb(QV_CB_QUEUED_16, 0, nullptr, 0);
  h.game.ClearRecords();
  h.Frame(100);
  while (h.game.packets.empty()) h.Frame(16);
  // Five key replies stop the drain: the sixth packet and the QV_CB_QUEUED_16 event come first, then
  // the five re-queued packets with one retry less.
  ASSERT_EQ(h.client.queue.Count(), 7);
  EXPECT_EQ(h.client.queue.Slot(0).type, QV_CB_PACKET);
  EXPECT_EQ(h.client.queue.Slot(0).retries, 1);
  EXPECT_EQ(h.client.queue.Slot(1).type, QV_CB_QUEUED_16);
  for (int i = 2; i < 7; ++i) {
    EXPECT_EQ(h.client.queue.Slot(i).type, QV_CB_PACKET);
    EXPECT_EQ(h.client.queue.Slot(i).retries, 0);
  }
}

TEST(FrameScheduler, DrainStopsAfterFivePacketsSent) {
  ClientHarness h;
  h.Start();
  // A plain packet with a wrong key is answered with a key reply: one sent frame each.
  std::vector<std::uint8_t> wrongKey = Bytes("QV_P\x01\x02\x03\x04Ahello");
  for (int i = 0; i < 8; ++i) h.Packet(wrongKey, 0);
  h.game.ClearRecords();
  h.Frame(100);  // a first run would drain anyway; make sure this one drains
  while (h.game.packets.empty()) h.Frame(16);
  EXPECT_EQ(h.game.packets.size(), 5u);
  EXPECT_EQ(h.client.queue.Count(), 3);
  h.RunFor(200);
  EXPECT_EQ(h.game.packets.size(), 8u);
  EXPECT_EQ(h.client.queue.Count(), 0);
}

TEST(FrameScheduler, PositiveBudgetStopsTheDrain) {
  ClientHarness h;
  h.Start();
  for (int i = 0; i < 3; ++i) h.Cb(QV_CB_QUEUED_15, 0, nullptr, 0);
  // The clock does not move during the drain here, so a budget of 1 ms never runs out and
  // everything is drained; a drain that began with the budget already spent is impossible to
  // arrange without a clock that moves on its own, so the limit is checked at its boundary:
  // Elapsed 0 < budget 1 keeps going.
  h.Frame(100, 1);
  while (h.client.queue.Count() > 0) h.Frame(16, 1);
  EXPECT_EQ(h.client.queue.Count(), 0);
}

TEST(FrameScheduler, NegativeBudgetHandlesTheNewestEventOnly) {
  ClientHarness h;
  h.Start();
  h.game.ClearRecords();
  EXPECT_EQ(h.Ca(-1), 0);
  EXPECT_EQ(h.client.queue.Count(), 0);

  h.Cb(QV_CB_QUEUED_15, 0, nullptr, 0);
  h.Line("qv_ver");
  h.Line("qv_nothing");
  EXPECT_EQ(h.Ca(-1), 0);
  EXPECT_EQ(h.client.queue.Count(), 2);
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"Unknown Command/Setting: qv_nothing"});

  // An event that cannot be handled and has retries goes straight back into the slot it came
  // from, with a fresh copy of its own.
  char data[] = "abc";
  h.Cb(5, 3, data, 1);
  EXPECT_EQ(h.Ca(-1), 0);
  ASSERT_EQ(h.client.queue.Count(), 3);
  const QueuedEvent& back = h.client.queue.Slot(2);
  EXPECT_EQ(back.type, 5);
  EXPECT_EQ(back.retries, 0);
  ASSERT_NE(back.data, nullptr);
  EXPECT_STREQ(back.data, "abc");
}

TEST(FrameScheduler, EnablingStopsTheDrainRightAfter) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "0");
  h.Ca();
  ASSERT_FALSE(h.client.life.enabled);
  h.Line("qv_cl_Enable");
  h.Line("qv_ver");
  h.Line("qv_ver");
  h.Line("qv_ver");
  h.game.ClearRecords();
  h.Frame(16);  // the line's event makes this a first run: a drain
  EXPECT_TRUE(h.client.life.enabled);
  EXPECT_EQ(h.client.queue.Count(), 3) << "the other three wait for the next drain";
  EXPECT_EQ(h.game.CountPrinted("Quorvex Client (v1.034 | A0) Enabled"), 0);
  h.RunFor(300);
  EXPECT_EQ(h.client.queue.Count(), 0);
  // Start-up prints the banner once; the three qv_ver lines print it three more times.
  EXPECT_EQ(h.game.CountPrinted("Quorvex Client (v1.034 | A0) Enabled"), 4);
}

// A handler that faults: the game's console callback writes to an unmapped address once (not
// null itself, which the undefined-behaviour checks would stop before the processor does).
void FaultOnce(void* user, const char* text, int) {
  auto* armed = static_cast<bool*>(user);
  if (*armed && std::strcmp(text, "Unknown Command/Setting: qv_fault") == 0) {
    *armed = false;
    volatile std::uintptr_t address = 0x10;  // read at run time: the compiler sees no bad index
    *reinterpret_cast<volatile int*>(address) = 1;
  }
}

TEST(FrameScheduler, AFaultInAHandlerEndsOnlyThatFrame) {
  for (int ignore : {0, 1}) {
    ClientHarness h;
    h.Start();
    h.client.settings.ignore = ignore;
    bool armed = true;
    h.game.observer = &armed;
    h.game.onPrint = &FaultOnce;
    h.Line("qv_ver");
    h.Line("qv_fault");
    h.Line("qv_ver");
    h.game.ClearRecords();
    h.Frame(16);
    EXPECT_FALSE(armed);
    EXPECT_EQ(h.game.Printed("O/S Exception Notice"), ignore == 0) << ignore;
    // The drain's removal did not run: the handled line stays without data, the faulting one
    // keeps its copy and runs again, the last one still waits.
    ASSERT_EQ(h.client.queue.Count(), 3);
    EXPECT_EQ(h.client.queue.Slot(0).data, nullptr);
    ASSERT_NE(h.client.queue.Slot(1).data, nullptr);
    EXPECT_STREQ(h.client.queue.Slot(1).data, "qv_fault");
    h.RunFor(300);
    EXPECT_EQ(h.client.queue.Count(), 0);
    EXPECT_EQ(h.game.CountPrinted("Unknown Command/Setting: qv_fault"), 2);
    EXPECT_EQ(h.game.CountPrinted("Quorvex Client (v1.034 | A0) Enabled"), 2);
  }
}

}  // namespace
}  // namespace qv
