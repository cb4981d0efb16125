// The client's link to the master servers: the master list in memory and its file "qvcl.db",
// the list updates that arrive as kind '1' packets or as the update file "qvmlupd.dat", the
// master requests (periodic contact and distress reports) and the master file transfers of kind
// 'C'. Entry points of the default configuration, the packet dispatcher and the periodic pass.
#pragma once

#include <cstdint>

#include "net/master_list.h"
#include "net/master_transfer.h"
#include "platform/platform.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;

inline constexpr std::uint32_t kMasterContactInterval = 1800000;  // 30 minutes between contacts
inline constexpr std::uint32_t kMasterListNoticeSpacing = 10000;  // ms between list-update notices
inline constexpr std::size_t kMasterListPacketMax = 1400;         // bytes of a '1' packet parsed

struct MasterState {
  explicit MasterState(Allocator& allocator) : transfers(allocator), completion(allocator) {}

  MasterList list{};                // the masters and their module records
  MasterList update{};              // an update being parsed (kept here: it is 26 KB)
  std::int32_t contactIndex = 0;    // master contacted last; start-up draws it
  std::uint32_t lastContact = 0;    // tick of the last periodic contact
  std::uint32_t lastListNotice = 0; // tick of the last list-update notice ('1' packets and transfers); 0 none
  bool importDone = false;          // the update file has been looked for
  TransferTable transfers;
  TransferCompletion completion;    // declared after the table: released before it

  // QV_NEXTMASTER: the periodic contact is due at once.
  void MakeContactDue(std::uint32_t now) { lastContact = now - kMasterContactInterval; }
};

// The built-in list, then "qvcl.db" (written when it cannot be loaded). Run by the default
// configuration while the client is enabled.
void InitMasterList(Client& client);
// Writes the list in memory to "qvcl.db" (safe save).
void SaveMasterList(Client& client);
// The list-update notice, at most once per 10 s.
void NoteMasterListUpdate(Client& client, GameContext* context);

// Kind '1': a master list scrambled with the MasterNonce; only its first 1400 bytes count.
void HandleMasterListPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* body);
// Once per process, never while QV_LAN is 1: merges and deletes "qvmlupd.dat" (or "htm\qvmlupd.dat").
void ImportMasterListFile(Client& client, GameContext* context);

// `QVMASTER "<nonce>" <letter>` and its NUL to the entry's address and port, through SendTo;
// counts in sentThisDrain.
void SendMasterRequest(Client& client, GameContext* context, const MasterEntry& entry, char letter);
// Every 30 minutes the next master in list order (never while QV_LAN is 1): slot 0 hands the
// game "qvmaster refresh", slot 1 uses up its turn, others are asked.
void ContactNextMaster(Client& client, GameContext* context, std::uint32_t now);

}  // namespace qv
