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
#include "support/fixed_text.h"

namespace qv {

struct Client;

inline constexpr std::uint32_t kMasterContactInterval = 1800000;  // 30 minutes between contacts
inline constexpr std::uint32_t kMasterListNoticeSpacing = 10000;  // ms between list-update notices
inline constexpr std::size_t kMasterListPacketMax = 1400;         // bytes of a '1' packet parsed
// How long after a master request the masters' replies are taken: the list and every transfer
// header a master sends for it (the blocks of a transfer under way are taken as long as it is).
inline constexpr std::uint32_t kMasterReplyWindow = 60000;
// How long a request waits for its master's host to be looked up; after that the host text
// stands in for the address, as after a failed look-up.
inline constexpr std::uint32_t kMasterLookupWait = 15000;

struct MasterState {
  explicit MasterState(Allocator& allocator) : transfers(allocator), completion(allocator) {}
  ~MasterState() { DropLookup(); }
  MasterState(const MasterState&) = delete;
  MasterState& operator=(const MasterState&) = delete;

  MasterList list{};                 // the masters and their module records
  MasterList update{};               // an update being parsed (kept here: it is 26 KB)
  std::int32_t contactIndex = 0;     // master contacted last; start-up draws it
  std::uint32_t lastContact = 0;     // tick of the last periodic contact
  std::uint32_t lastListNotice = 0;  // tick of the last list-update notice ('1' packets and transfers); 0 none
  bool importDone = false;           // the update file has been looked for
  bool replyWindowOpen = false;      // a master request left less than kMasterReplyWindow ago
  std::uint32_t lastRequest = 0;     // tick of the last master request
  FixedText<16> nonce;               // 8 to 15 characters from the secure source, made at start-up
  TransferTable transfers;
  TransferCompletion completion;  // declared after the table: released before it

  // Requests that wait for their master's address, one bit per entry: a periodic contact (its
  // count, the list file and its message go with it) and a distress report.
  std::uint32_t owedContacts = 0;
  std::uint32_t owedDistress = 0;
  // The one look-up under way, off the game's thread: for the entry lookupEntry, since lookupStart.
  HostLookup* lookup = nullptr;
  std::int32_t lookupEntry = -1;
  std::uint32_t lookupStart = 0;

  void DropLookup() {
    if (lookup != nullptr) lookup->Release();
    lookup = nullptr;
    lookupEntry = -1;
  }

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

// Whether a master's reply of kind '1' or 'C' (its kind body given) is one the client asked for:
// within kMasterReplyWindow of the last master request, or a 'C' whose clear transfer id is
// that of a transfer under way. Whoever hands the client packets, a game server among them,
// gets nothing else taken as a master's reply.
bool MasterReplyExpected(Client& client, char kind, std::int32_t length, const std::uint8_t* body);

// `QVMASTER "<nonce>" <letter>` and its NUL to the entry's address and port, through SendTo;
// counts in sentThisDrain; opens the reply window.
void SendMasterRequest(Client& client, GameContext* context, const MasterEntry& entry, char letter);
// Every 30 minutes the next master in list order (never while QV_LAN is 1): slot 0 hands the
// game "qvmaster refresh", slot 1 uses up its turn, others are asked. Host names are looked up
// here only, off the game's thread (Platform::StartLookup): a request whose master's address is
// not known yet waits for the answer, at most kMasterLookupWait, and goes out from a later pass;
// the requests owed are sent first.
void ContactNextMaster(Client& client, GameContext* context, std::uint32_t now);
// Distress: a request to every master whose slot is neither 0 nor 1, at once where its address
// is known, otherwise once it is (from the periodic pass).
void RequestFromEveryMaster(Client& client, GameContext* context);
// The versions whose records a merge must keep: the client's own, the agent's, the hello's.
VersionsInUse CollectVersionsInUse(const Client& client);

}  // namespace qv
