// The server's cvar rules ('K') and the cvar and key-binding queries ('B') with the player's
// console commands that inspect cvars. Entry points of the dispatchers and the periodic pass.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

struct CvarRuleState {
  std::int32_t loadCounter = 0;
  bool valueReports = false;
};

void HandleQueryPacket(Client& client, GameContext* context, char* body);
void HandleRulePacket(Client& client, GameContext* context, char* body);
void EvaluateNextRule(Client& client, GameContext* context, std::uint32_t now);
// Server change: empties the rule table, load counter 0, value reports off.
void ResetCvarRules(Client& client);
void ShowCvarRules(Client& client, GameContext* context);
void SearchBindings(Client& client, GameContext* context, const char* text);
void SearchCvars(Client& client, GameContext* context, const char* text);
void ListUserCvars(Client& client, GameContext* context);
void ListChangedCvars(Client& client, GameContext* context);

}  // namespace qv
