#include "host/frame_scheduler.h"

#include "commands/dispatcher.h"
#include "console/console.h"
#include "cvars/cvar_query.h"
#include "cvars/cvar_rules.h"
#include "game/work_budget.h"
#include "host/client.h"
#include "host/connection_tracking.h"
#include "host/lifecycle.h"
#include "modules/required_versions.h"
#include "net/master_link.h"
#include "net/packet_dispatch.h"
#include "scans/integrity_scans.h"
#include "screenshot/screenshot_tasks.h"
#include "support/ticks.h"

namespace qv {

void ProcessEvent(Client& client, GameContext* context, std::int32_t slot) {
  QueuedEvent& event = client.queue.Slot(slot);
  const std::int32_t type = event.type;
  const std::int32_t length = event.length;
  const std::int32_t retries = event.retries;
  char* copy = event.data;

  int result = 0;
  switch (type) {
    case QV_CB_PACKET:
      result = copy == nullptr ? 1 : DispatchPacket(client, context, length, reinterpret_cast<std::uint8_t*>(copy));
      break;
    case QV_CB_CONSOLE_LINE:
      result = DispatchCommand(client, context, length, copy, 0);
      break;
    case QV_CB_QUEUED_15:
    case QV_CB_QUEUED_16:
      result = 1;
      break;
    default:
      result = 0;
      break;
  }
  if (result == 0 && retries >= 1) client.queue.Append(type, length, copy, retries - 1);

  // Only the copy read above is freed: a re-queue may have reused this very slot (negative
  // budget, newest slot), and the re-queued event keeps its fresh copy.
  QueuedEvent& after = client.queue.Slot(slot);
  if (after.data == copy) after.data = nullptr;
  client.platform.Free(copy);
}

// Screenshot tasks run even without a server; the rest needs a connection. Once the first half has
// used 40 ms, the transfers and contacts with masters wait for a later pass. Scan steps are spread
// between the other jobs, up to four in a pass.
void PeriodicPass(Client& client, GameContext* context, WorkBudget& budget) {
  if (!client.life.enabled) return;
  const std::uint32_t t0 = client.platform.TickCount();
  RunScreenshotTasks(client, context, t0, budget);
  if (!client.life.connected) return;
  ScanStep(client, context);
  ImportMasterListFile(client, context);
  EvaluateNextRule(client, context, t0);
  if (Elapsed(client.platform.TickCount(), t0) < 40) {
    ScanStep(client, context);
    CompleteMasterTransfers(client, context, t0, budget);
    ScanStep(client, context);
    ContactNextMaster(client, context, t0);
    ScanStep(client, context);
  }
}

namespace {

// RunWork's arguments, packed because the guard passes on a single pointer. It lives on RunFrame's
// stack and must not be kept beyond that call.
struct WorkingFrame {
  Client* client;
  GameContext* context;
  std::int32_t budget;
  bool firstRun;
  bool wasEnabled;
};

void Drain(Client& client, GameContext* context, std::int32_t budget, bool wasEnabled) {
  // The count is fixed here, so events re-queued during the drain wait for the next one.
  const std::int32_t n = client.queue.Count();
  std::int32_t i = 0;
  const std::uint32_t drainStart = client.platform.TickCount();
  client.scheduler.sentThisDrain = 0;
  while (i < n) {
    // Budget 0 sets no time limit. The clock is checked between events, so a long event can
    // overrun the budget.
    if (budget != 0 && Elapsed(client.platform.TickCount(), drainStart) >= static_cast<std::uint32_t>(budget)) break;
    ProcessEvent(client, context, i);
    ++i;
    if (client.scheduler.sentThisDrain > 4) break;
    // An event that has just enabled the client ends the drain; the remaining events are handled
    // by a later one.
    if (!wasEnabled && client.life.enabled) break;
  }
  // One removal at the end keeps the slot indices steady while events are handled; re-queued
  // events then move to the front with the rest.
  client.queue.RemoveFront(i);
}

void RunWork(void* arg) {
  auto& frame = *static_cast<WorkingFrame*>(arg);
  Client& client = *frame.client;
  // One allowance for every sliced job of this frame, begun where the frame's work begins.
  WorkBudget work(client.platform, static_cast<std::uint32_t>(client.settings.frameBudget));
  // A long rule listing goes on a few lines a frame, ahead of whatever may start another.
  ContinueCvarListing(client, frame.context);
  if (client.scheduler.phase == 1 || frame.firstRun) Drain(client, frame.context, frame.budget, frame.wasEnabled);
  if ((client.scheduler.phase == 0 || frame.firstRun) && client.life.started) PeriodicPass(client, frame.context, work);
  // A module installation takes a slice of every working frame, beginning with the hello's own.
  if (client.life.enabled && client.life.connected) AdvanceInstallation(client, frame.context, work);
}

struct BetweenFrame {
  Client* client;
  GameContext* context;
};

void RunBetween(void* arg) {
  auto& frame = *static_cast<BetweenFrame*>(arg);
  Client& client = *frame.client;
  WorkBudget work(client.platform, static_cast<std::uint32_t>(client.settings.frameBudget));
  ContinueScreenshotWork(client, frame.context, client.platform.TickCount(), work);
}

// A frame between two working frames: a screenshot's work under way goes on for one frame
// budget, behind the same guard; nothing else runs, and lastRun and phase stay as they are, so
// the working frames and what they schedule keep their cadence.
void ContinueBetweenWorkingFrames(Client& client, GameContext* context) {
  if (!client.life.started || !client.life.enabled || !ScreenshotWorkUnderWay(client)) return;
  BetweenFrame frame{&client, context};
  if (!client.platform.RunGuarded(&RunBetween, &frame)) {
    if (client.settings.ignore != 1) ConsoleMessage(client, context, 0, "O/S Exception Notice");
  }
}

}  // namespace

std::intptr_t RunFrame(Client& client, GameContext* context, std::int32_t budget) {
  PrepareAhead(client, context);
  if (budget < 0) {
    if (client.queue.Count() > 0) ProcessEvent(client, context, client.queue.PopNewest());
    return 0;
  }
  const std::uint32_t now = client.platform.TickCount();
  if (!StartUp(client, context)) return reinterpret_cast<std::intptr_t>(kStartupFailedText);
  const bool wasEnabled = client.life.enabled;
  TrackConnection(client, context, now);
  // lastRun 0 means work now, whatever the tick count happens to be.
  const bool firstRun = client.scheduler.lastRun == 0;
  if (!firstRun && Elapsed(now, client.scheduler.lastRun) < static_cast<std::uint32_t>(client.settings.sleep)) {
    ContinueBetweenWorkingFrames(client, context);
    return 0;
  }
  client.scheduler.lastRun = now;
  client.scheduler.phase = (client.scheduler.phase + 1) % 2;

  WorkingFrame frame{&client, context, budget, firstRun, wasEnabled};
  if (!client.platform.RunGuarded(&RunWork, &frame)) {
    if (client.settings.ignore != 1) ConsoleMessage(client, context, 0, "O/S Exception Notice");
  }
  return 0;
}

}  // namespace qv
