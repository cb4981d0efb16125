#include "cvars/cvar_query.h"

#include "host/client.h"

namespace qv {

// Queries are not built yet: these are the call sites' hooks.
void HandleQueryPacket(Client&, GameContext*, char*) {}
void CvarValueReply(Client&, GameContext*, const char*, char) {}
void SearchBindings(Client&, GameContext*, const char*) {}
void SearchCvars(Client&, GameContext*, const char*) {}
void ListUserCvars(Client&, GameContext*) {}
void ListChangedCvars(Client&, GameContext*) {}

}  // namespace qv
