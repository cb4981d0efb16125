// Where the integrity scans plug in. The other components call these at the places the scans
// belong (start-up, server change, the periodic pass, the 'S' scan list, agent commands, accepted
// authorized packets); they do nothing until a scanner is built behind them.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

struct ScanState {
  std::uint32_t authorizedPackets = 0;  // status marker: authorized packets accepted
};

void ScanPrepare(Client& client, GameContext* context);
void ScanPrepareTables(Client& client, GameContext* context);
void ScanResetForServer(Client& client, GameContext* context);
void ScanStep(Client& client, GameContext* context);
void ScanList(Client& client, GameContext* context, std::int32_t length, const std::uint8_t* message);
void ScanAfterAgentCommand(Client& client, GameContext* context);
void ScanMarkAuthorizedPacket(Client& client);

}  // namespace qv
