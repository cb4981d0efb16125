#include "scans/integrity_scans.h"

#include "host/client.h"

namespace qv {

void ScanPrepare(Client&, GameContext*) {}
void ScanPrepareTables(Client&, GameContext*) {}
void ScanResetForServer(Client&, GameContext*) {}
void ScanStep(Client&, GameContext*) {}
void ScanList(Client&, GameContext*, const ServerMessage&) {}
void ScanBeforeAgentCommand(Client& client, GameContext*, bool) { ++client.scans.agentCommands; }
void ScanAfterAgentCommand(Client&, GameContext*) {}
void ScanMarkAuthorizedPacket(Client& client) { ++client.scans.authorizedPackets; }
void ScanMarkMasterListPacket(Client& client) { ++client.scans.masterListPackets; }

}  // namespace qv
