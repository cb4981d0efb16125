// The server's agent commands ('N'): "<code> <text>" handed to the loaded agent's entry point,
// its error text shown and reported as distress; one code unloads the agent instead.
#pragma once

#include <cstdint>

#include "net/server_message.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;

inline constexpr std::int32_t kAgentUnloadCode = 78;  // 'N' code that unloads the agent

void HandleAgentCommand(Client& client, GameContext* context, const ServerMessage& message);

}  // namespace qv
