#include "modules/module_control.h"

#include "host/client.h"

namespace qv {

// The hello, the agent module and the file transfers are not built yet: these are the call
// sites' hooks.
void HandleServerHello(Client&, GameContext*, std::int32_t, char*) {}
void HandleAgentCommand(Client&, GameContext*, std::int32_t, char*) {}
void HandleTransferStart(Client&, GameContext*, std::int32_t, char*) {}
void HandleTransferChunk(Client&, GameContext*, std::int32_t, char*) {}
void AgentRefresh(Client&, GameContext*, bool) {}

}  // namespace qv
