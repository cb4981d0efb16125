// The server's cvar rules ('K'): loaded from rule packets, evaluated one per periodic pass,
// violations announced, and shown by qv_CvarList.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

struct CvarRuleState {
  std::int32_t loadCounter = 0;
  bool valueReports = false;
};

void HandleRulePacket(Client& client, GameContext* context, char* body);
void EvaluateNextRule(Client& client, GameContext* context, std::uint32_t now);
// Server change: empties the rule table, load counter 0, value reports off.
void ResetCvarRules(Client& client);
void ShowCvarRules(Client& client, GameContext* context);

}  // namespace qv
