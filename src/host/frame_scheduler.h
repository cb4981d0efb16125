// The frame loop behind ca: works at most once per qv_Sleep milliseconds, alternating between
// draining the event queue (bounded by the game's budget and five sent packets) and the periodic
// pass, behind the fault guard.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;
class WorkBudget;

struct SchedulerState {
  std::uint32_t lastRun = 0;       // tick of the last working frame; 0: work on the next frame
  std::int32_t phase = -1;         // toggles 0, 1 on every working frame
  std::int32_t sentThisDrain = 0;  // packets and datagrams sent since the drain began
};

// The body of ca: 0, or kStartupFailedText when start-up fails.
std::intptr_t RunFrame(Client& client, GameContext* context, std::int32_t budget);
void ProcessEvent(Client& client, GameContext* context, std::int32_t slot);
void PeriodicPass(Client& client, GameContext* context, WorkBudget& budget);

}  // namespace qv
