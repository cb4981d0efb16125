// The agent module qvag.dll in the game's process: loading it into GameContext.agentModule (once
// the client has installed an agent, only while the file is still that module), asking its
// version, starting it and unloading it.
#pragma once

#include "quorvex/game_context.h"

namespace qv {

struct Client;

inline constexpr char kAgentFileName[] = "qvag.dll";

// Loads <clientDirectory>qvag.dll into GameContext.agentModule when no agent is loaded. Not while
// an agent is being installed, except by the installation itself once it has checked the file
// (verified: the file is not read again).
void LoadAgent(Client& client, GameContext* context, bool verified = false);
// Makes sure the agent is loaded and its version known (QV_AGENT_VERSION); with start, also
// starts it (QV_AGENT_START, whose result is taken as the version).
void AgentRefresh(Client& client, GameContext* context, bool start);
void UnloadAgent(Client& client, GameContext* context);
// The loaded agent's entry point `a`, or null when no agent is loaded or it has none.
QvAgentEntryFn AgentExport(Client& client, GameContext* context);

}  // namespace qv
