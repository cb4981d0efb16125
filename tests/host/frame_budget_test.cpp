// One budget for a working frame's sliced jobs: a player's screenshot, a master file transfer's
// completion and a module installation under way together spend about one budget per frame (and
// at most one step more for each job), each of them still goes on in every frame it works, and
// all three end as they would alone. The fine clock moves a fixed step on every read, so the
// time a frame spends is the number of its reads times the step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/work_budget.h"
#include "modules/module_install.h"
#include "net/master_link.h"
#include "sim/module_pack.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "testing/agent_files.h"
#include "testing/big_transfer.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::ClientHarness;

TEST(FrameBudget, TheSlicedJobsOfAFrameShareOneBudget) {
  ClientHarness h;
  sim::SimServer server;
  sim::SimMaster master;
  const std::string agent9 = testing::TestAgentBytes(9);
  ASSERT_FALSE(agent9.empty());
  h.dir.Write("qv/qvcl.db", "<p> S 2 QVMASTER1 24305 0\r\n" + sim::ModuleRecordLine('A', 9, agent9) +
                                "\r\n<p> S 3 QVMASTER2 24305 0\r\n<p> S 1 QVMASTER3 24305 0\r\n");
  testing::InstallTestAgent(h.dir);
  h.dir.Write("qv/htm/wa000009.htm", sim::PackModule(agent9));
  h.platform.SetCalendarNow(1700000000);
  server.Attach(h.game);
  h.Start();
  h.Join();
  h.RunFor(200);
  master.SetNonce(h.client.masters.nonce.c_str());
  h.client.masters.contactIndex = 3;  // the next turn is QVMASTER1's, whose transfer this is
  h.Type("QV_NEXTMASTER");
  h.RunFor(200);
  ASSERT_FALSE(h.game.datagrams.empty()) << "the master was asked";
  h.platform.display.ShowWindow(0, 0, 799, 599);
  h.platform.display.SetSurface(32, 800, 600);
  for (std::uint32_t y = 0; y < 600; ++y) {
    for (std::uint32_t x = 0; x < 800; ++x) h.platform.display.SetPixel(x, y, (x * 0x010203u + y * 0x030201u) | 1);
  }
  h.game.ClearRecords();

  const sim::SimMaster::Transfer t = testing::BigTransfer(12, "htm\\wa000012.htm");
  for (const std::string& p : master.TransferPackets(t)) h.Packet(Bytes(p));
  sim::SimServer::Hello hello;
  hello.requiredAgent = 9;
  const std::string helloFrame = server.Frame(server.HelloMessage(hello));
  h.Packet(std::vector<std::uint8_t>(helloFrame.begin(), helloFrame.end()));
  h.Line("qv_GetSs");

  constexpr std::uint64_t kStep = 50;
  const std::uint64_t budget = static_cast<std::uint64_t>(h.client.settings.frameBudget);
  ASSERT_EQ(budget, 1000u);
  h.platform.SetMicrosecondsStep(kStep);
  const auto shooting = [&] {
    return h.client.screenshots.tasks[0].type >= 1 && h.client.screenshots.tasks[0].type <= 4;
  };
  const auto completing = [&] { return h.client.masters.completion.stage != TransferCompletion::kIdle; };
  int together = 0;
  std::uint64_t longest = 0;
  for (int frame = 0; frame < 5000 && (shooting() || completing() || h.client.install.Active() || frame < 20);
       ++frame) {
    const bool allBefore = shooting() && completing() && h.client.install.Active();
    const std::uint64_t reads = h.platform.MicrosecondReads();
    const std::uint32_t lastRun = h.client.scheduler.lastRun;
    h.Frame(16);
    if (h.client.scheduler.lastRun == lastRun) continue;  // not a working frame
    const std::uint64_t spent = (h.platform.MicrosecondReads() - reads - 1) * kStep;
    // A periodic pass (the screenshot's and the completion's turn) that all three jobs outlast.
    if (allBefore && shooting() && completing() && h.client.install.Active() && h.client.scheduler.phase == 0) {
      ++together;
      if (spent > longest) longest = spent;
      // A budget, then the first step of the two jobs after the one that used it up; each such
      // step is a read to begin and one after it.
      EXPECT_LE(spent, budget + 2 * 2 * kStep) << "frame " << frame;
    }
  }
  EXPECT_GE(together, 2) << "the three jobs were under way together in several frames";
  EXPECT_GE(longest, budget - 2 * kStep) << "the budget was used up in those frames";

  EXPECT_TRUE(h.dir.Read("qv/htm/wa000012.htm") == t.content);
  EXPECT_EQ(h.client.modules.agentVersion, 9);
  EXPECT_TRUE(h.dir.Read("qv/qvag.dll") == agent9);
  bool saved = false;
  for (const std::string& line : h.Lines()) saved = saved || line.rfind("Screenshot saved to ", 0) == 0;
  EXPECT_TRUE(saved) << h.game.Transcript();
}

// Between working frames a frame goes on with a screenshot's work under way, one budget at a
// time, and with nothing else: nothing is read or run while no picture is under way, the working
// frames keep their qv_Sleep cadence and their drain/pass alternation, and a capture attempt (the
// first and each retry) still begins only in a periodic pass.
TEST(FrameBudget, BetweenWorkingFramesOnlyAScreenshotUnderWayGoesOn) {
  ClientHarness h;
  h.Start();
  h.platform.display.ShowWindow(0, 0, 799, 599);
  h.platform.display.SetSurface(32, 800, 600);
  for (std::uint32_t y = 0; y < 600; ++y) {
    for (std::uint32_t x = 0; x < 800; ++x) h.platform.display.SetPixel(x, y, (x * 0x010203u + y * 0x030201u) | 1);
  }
  h.platform.display.SetForegroundOurs(false);  // the first attempts fail and are tried again
  constexpr std::uint64_t kStep = 50;
  h.platform.SetMicrosecondsStep(kStep);
  const std::uint64_t budget = static_cast<std::uint64_t>(h.client.settings.frameBudget);

  for (int frame = 0; frame < 20; ++frame) {
    const std::uint64_t reads = h.platform.MicrosecondReads();
    const std::uint32_t lastRun = h.client.scheduler.lastRun;
    h.Frame(16);
    if (h.client.scheduler.lastRun == lastRun) {
      EXPECT_EQ(h.platform.MicrosecondReads(), reads) << "frame " << frame;
    }
  }

  h.Line("qv_GetSs");
  ScreenshotTask& task = h.client.screenshots.tasks[0];
  std::vector<std::uint32_t> workingTicks;
  int betweenWithWork = 0, frames = 0;
  for (; frames < 5000 && (frames < 5 || task.type != 0); ++frames) {
    if (task.failures == 2) h.platform.display.SetForegroundOurs(true);
    const std::uint64_t reads = h.platform.MicrosecondReads();
    const std::uint32_t lastRun = h.client.scheduler.lastRun;
    const std::int32_t phase = h.client.scheduler.phase;
    const std::int32_t failures = task.failures;
    h.Frame(16);
    // A working frame toggles the phase (the qv_GetSs frame leaves lastRun 0, as it was).
    if (h.client.scheduler.phase != phase) {
      workingTicks.push_back(h.platform.TickCount());
      continue;
    }
    EXPECT_EQ(h.client.scheduler.lastRun, lastRun);
    EXPECT_EQ(task.failures, failures) << "a capture attempt began between working frames";
    const std::uint64_t reads2 = h.platform.MicrosecondReads();
    if (reads2 != reads) {
      ++betweenWithWork;
      EXPECT_LE((reads2 - reads - 1) * kStep, budget + 2 * kStep) << "frame " << frames;
    }
  }
  EXPECT_EQ(task.type, 0) << "the screenshot ran to its end";
  EXPECT_EQ(task.failures, 0) << "the slot is cleared";
  EXPECT_TRUE(h.game.Transcript().find("Screenshot saved to") != std::string::npos) << h.game.Transcript();
  EXPECT_GT(betweenWithWork, 3 * static_cast<int>(workingTicks.size()) / 2)
      << "most of the work is done between working frames";
  // After the two first runs (the line's frame and the one qv_GetSs asks for), every fourth frame.
  ASSERT_GT(workingTicks.size(), 4u);
  for (std::size_t i = 3; i < workingTicks.size(); ++i) {
    EXPECT_EQ(workingTicks[i] - workingTicks[i - 1], 64u) << "working frame " << i;
  }
}

}  // namespace
}  // namespace qv
