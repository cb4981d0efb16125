// The server's hello ('C'), the agent module (load, version, start, commands 'N') and the file
// transfers from the server ('G', 'H'). Entry points of the dispatcher, start-up and connection
// tracking.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"
#include "support/fixed_text.h"

namespace qv {

struct Client;

struct ModuleState {
  bool guidAnnounced = false;
  bool autoexecDone = false;
  std::uint32_t lastBanner = 0;
  std::int32_t agentVersion = 0;  // of the loaded agent module, 0 when none
  FixedText<33> assignedGuid;     // empty until a hello assigns one
};

void HandleServerHello(Client& client, GameContext* context, std::int32_t length, char* body);
void HandleAgentCommand(Client& client, GameContext* context, std::int32_t length, char* body);
void HandleTransferStart(Client& client, GameContext* context, std::int32_t length, char* body);
void HandleTransferChunk(Client& client, GameContext* context, std::int32_t length, char* body);
void AgentRefresh(Client& client, GameContext* context, bool start);

}  // namespace qv
