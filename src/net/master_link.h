// The master servers: the master list file and its updates (kind '1'), the periodic master
// contact and the master file transfers (kind 'C'). Entry points of the frame loop, the default
// configuration and the packet dispatcher.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

// The periodic master contact runs once per this many milliseconds.
inline constexpr std::uint32_t kMasterContactInterval = 1800000;

struct MasterState {
  std::int32_t contactIndex = 0;    // master with which the periodic contact begins
  std::uint32_t lastContact = 0;    // tick of the last master contact

  // QV_NEXTMASTER: the periodic contact is due at once.
  void MakeContactDue(std::uint32_t now) { lastContact = now - kMasterContactInterval; }
};

void LoadMasterList(Client& client, GameContext* context);
void ImportMasterListFile(Client& client, GameContext* context);
void HandleMasterListUpdate(Client& client, GameContext* context, std::int32_t length, std::uint8_t* body);
void HandleMasterTransferPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* body);
void CompleteMasterTransfers(Client& client, GameContext* context, std::uint32_t now);
void ContactNextMaster(Client& client, GameContext* context, std::uint32_t now);

}  // namespace qv
