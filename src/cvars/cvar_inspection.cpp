#include "cvars/cvar_inspection.h"

#include "host/client.h"

namespace qv {

// Rules and queries are not built yet: these are the call sites' hooks.
void HandleQueryPacket(Client&, GameContext*, char*) {}
void HandleRulePacket(Client&, GameContext*, char*) {}
void EvaluateNextRule(Client&, GameContext*, std::uint32_t) {}
void ResetCvarRules(Client& client) {
  client.rules.loadCounter = 0;
  client.rules.valueReports = false;
}
void ShowCvarRules(Client&, GameContext*) {}
void SearchBindings(Client&, GameContext*, const char*) {}
void SearchCvars(Client&, GameContext*, const char*) {}
void ListUserCvars(Client&, GameContext*) {}
void ListChangedCvars(Client&, GameContext*) {}

}  // namespace qv
