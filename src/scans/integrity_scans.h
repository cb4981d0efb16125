// Where the integrity scans plug in. The other components call these at the places the scans
// belong (start-up, server change, the periodic pass, the 'S' scan list, agent commands, accepted
// authorized packets); they do nothing until a scanner is built behind them.
#pragma once

#include <cstdint>

#include "net/server_message.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;

struct ScanState {
  std::uint32_t authorizedPackets = 0;  // status marker: authorized packets accepted
  std::uint32_t masterListPackets = 0;  // status marker: '1' master lists parsed
  std::uint32_t agentCommands = 0;      // status marker: agent commands handed on
};

void ScanPrepare(Client& client, GameContext* context);
void ScanPrepareTables(Client& client, GameContext* context);
void ScanResetForServer(Client& client, GameContext* context);
void ScanStep(Client& client, GameContext* context);
// The 'S' scan list.
void ScanList(Client& client, GameContext* context, const ServerMessage& message);
// Before an agent command: the status marker, and on the first command since the agent was
// loaded (firstSinceLoad) what the scans hand the agent.
void ScanBeforeAgentCommand(Client& client, GameContext* context, bool firstSinceLoad);
void ScanAfterAgentCommand(Client& client, GameContext* context);
void ScanMarkAuthorizedPacket(Client& client);
void ScanMarkMasterListPacket(Client& client);

}  // namespace qv
