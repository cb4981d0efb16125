#include "net/master_link.h"

#include "host/client.h"

namespace qv {

// The master list, its updates and the master contact are not built yet: these are the call
// sites' hooks.
void LoadMasterList(Client&, GameContext*) {}
void ImportMasterListFile(Client&, GameContext*) {}
void HandleMasterListUpdate(Client&, GameContext*, std::int32_t, std::uint8_t*) {}
void HandleMasterTransferPacket(Client&, GameContext*, std::int32_t, std::uint8_t*) {}
void CompleteMasterTransfers(Client&, GameContext*, std::uint32_t) {}
void ContactNextMaster(Client&, GameContext*, std::uint32_t) {}

}  // namespace qv
