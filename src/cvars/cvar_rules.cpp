#include "cvars/cvar_rules.h"

#include "host/client.h"

namespace qv {

// Rules are not built yet: these are the call sites' hooks.
void HandleRulePacket(Client&, GameContext*, char*) {}
void EvaluateNextRule(Client&, GameContext*, std::uint32_t) {}
void ResetCvarRules(Client& client) {
  client.rules.loadCounter = 0;
  client.rules.valueReports = false;
}
void ShowCvarRules(Client&, GameContext*) {}

}  // namespace qv
