#include "net/master_link.h"

#include <cstring>

#include "console/console.h"
#include "game/game_calls.h"
#include "host/client.h"
#include "net/protocol.h"
#include "scans/integrity_scans.h"
#include "support/fixed_text.h"
#include "support/safe_file.h"
#include "support/scrambled_text.h"
#include "support/ticks.h"

namespace qv {

namespace {

constexpr auto kListNotice = QV_SCRAMBLED("Master List Updated");
constexpr auto kPacketDiscrepancy = QV_SCRAMBLED("Security Discrepancy in Master file");
constexpr auto kImportDiscrepancy = QV_SCRAMBLED("Security Discrepancy in Master Update File");
constexpr auto kUpdateFileName = QV_SCRAMBLED("qvmlupd.dat");
constexpr auto kUpdateFolder = QV_SCRAMBLED("htm");
constexpr auto kListFileName = QV_SCRAMBLED("qvcl.db");
constexpr auto kRequestFormat = QV_SCRAMBLED("QVMASTER \"%s\" %c");
constexpr auto kContactFormat = QV_SCRAMBLED("Contacting Master Server %s [%s]");
constexpr auto kSlotZeroCommand = QV_SCRAMBLED("qvmaster");
constexpr auto kSlotZeroArgument = QV_SCRAMBLED("refresh");

void PrintScrambled(Client& client, GameContext* context, const char* text) {
  ConsoleMessage(client, context, 0, "%s", text);
}

const char* ListFilePath(Client& client) {
  PlainText name(kListFileName);
  return HomeFile(client, name.c_str());
}

// Reads the update file at path whole, NUL-terminated, and deletes it; when it cannot be opened,
// the same path one character shorter once more. False when neither opens.
bool TakeUpdateFile(Platform& platform, const char* path, FileContents* contents) {
  FixedText<ConsoleState::kHomeFileSize> tried(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      if (tried.Empty()) return false;
      tried.data()[tried.Length() - 1] = '\0';
      tried.Sync();
    }
    switch (contents->Read(tried.c_str())) {
      case FileContents::kNotFound:
        continue;
      case FileContents::kNoMemory:
        return true;  // there, but not read: it stays for a later process
      case FileContents::kRead:
        platform.RemoveFile(tried.c_str());
        return true;
    }
  }
  return false;
}

// Merges one update file; false when it was not found.
bool ImportFrom(Client& client, GameContext* context, const char* path) {
  FileContents contents(client.platform);
  if (!TakeUpdateFile(client.platform, path, &contents)) return false;
  if (contents.Data() == nullptr) return true;
  MasterList& update = client.masters.update;
  if (ParseMasterList(contents.Data(), contents.Size() + 1, &update) != nullptr) return true;
  contents.Release();
  const int r = MergeMasterLists(update, &client.masters.list, CollectVersionsInUse(client));
  if (r >= 1) {
    PlainText notice(kListNotice);
    PrintScrambled(client, context, notice.c_str());
    SaveMasterList(client);
  } else if (r < 0) {
    PlainText discrepancy(kImportDiscrepancy);
    PrintScrambled(client, context, discrepancy.c_str());
  }
  return true;
}

}  // namespace

void InitMasterList(Client& client) {
  const FixedText<ConsoleState::kHomeFileSize> path(ListFilePath(client));
  // A new list: what waited for the old one's addresses is gone with it.
  client.masters.DropLookup();
  client.masters.owedContacts = 0;
  client.masters.owedDistress = 0;
  InitMasterList(client.platform, path.c_str(), &client.masters.list);
}

VersionsInUse CollectVersionsInUse(const Client& client) {
  const char platform = static_cast<char>(kPlatformLetter - 'a' + 'A');
  VersionsInUse inUse;
  inUse.Add('C', platform, kClientVersion);
  inUse.Add('C', platform, client.modules.requiredClient);
  inUse.Add('A', platform, client.modules.agentVersion);
  inUse.Add('A', platform, client.modules.requiredAgent);
  return inUse;
}

void SaveMasterList(Client& client) {
  const FixedText<ConsoleState::kHomeFileSize> path(ListFilePath(client));
  WriteMasterList(client.platform, path.c_str(), client.masters.list);
}

void NoteMasterListUpdate(Client& client, GameContext* context) {
  const std::uint32_t now = client.platform.TickCount();
  // 0 is "no notice yet": near the counter's wraps the tick 0 lies within the spacing, and the
  // first update would go unannounced
  const std::uint32_t last = client.masters.lastListNotice;
  if (last != 0 && Elapsed(now, last) <= kMasterListNoticeSpacing) return;
  PlainText notice(kListNotice);
  PrintScrambled(client, context, notice.c_str());
  client.masters.lastListNotice = now;
}

void HandleMasterListPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* body) {
  if (body == nullptr || length < 0) return;
  const std::size_t size = static_cast<std::size_t>(length);
  const char* nonce = client.masters.nonce.c_str();
  const std::size_t nonceLength = client.masters.nonce.Length();
  if (nonceLength > 0) {
    for (std::size_t i = 0; i < size; ++i)
      body[i] = static_cast<std::uint8_t>(body[i] ^ static_cast<std::uint8_t>(nonce[i % nonceLength]));
  }
  char text[kMasterListPacketMax + 1];
  const std::size_t n = size < kMasterListPacketMax ? size : kMasterListPacketMax;
  std::memcpy(text, body, n);
  text[n] = '\0';
  MasterList& update = client.masters.update;
  const char* error = ParseMasterList(text, std::strlen(text) + 1, &update);
  ScanMarkMasterListPacket(client);
  if (error != nullptr) {
    ConsoleMessage(client, context, 0, "%s", error);
    return;
  }
  const int r = MergeMasterLists(update, &client.masters.list, CollectVersionsInUse(client));
  // A refused update is not announced as an update.
  if (r >= 0) NoteMasterListUpdate(client, context);
  if (r >= 1) {
    SaveMasterList(client);
  } else if (r < 0) {
    PlainText discrepancy(kPacketDiscrepancy);
    PrintScrambled(client, context, discrepancy.c_str());
  }
}

void ImportMasterListFile(Client& client, GameContext* context) {
  if (client.masters.importDone || client.settings.lan == 1) return;
  // Set before the attempt, so a missing or refused file is not looked for again. The LAN exit
  // above leaves it clear, so a later call can still import.
  client.masters.importDone = true;
  PlainText name(kUpdateFileName);
  if (ImportFrom(client, context, HomeFile(client, name.c_str()))) return;
  PlainText folder(kUpdateFolder);
  FixedText<ConsoleState::kHomeFileSize> inFolder(folder.c_str());
  inFolder.Append("\\");
  inFolder.Append(name.c_str());
  ImportFrom(client, context, HomeFile(client, inFolder.c_str()));
}

bool MasterReplyExpected(Client& client, char kind, std::int32_t length, const std::uint8_t* body) {
  MasterState& m = client.masters;
  if (m.replyWindowOpen) {
    if (Elapsed(client.platform.TickCount(), m.lastRequest) <= kMasterReplyWindow) return true;
    // Closed for good until the next request, so that the tick's wrap cannot open it again.
    m.replyWindowOpen = false;
  }
  if (kind != 'C' || body == nullptr || length < 4) return false;
  const std::uint32_t id = (std::uint32_t{body[0]} << 24) | (std::uint32_t{body[1]} << 16) |
                           (std::uint32_t{body[2]} << 8) | std::uint32_t{body[3]};
  if (id == 0) return false;
  for (std::int32_t i = 0; i < m.transfers.Count(); ++i)
    if (m.transfers.At(i)->id == id) return true;
  return false;
}

void SendMasterRequest(Client& client, GameContext* context, const MasterEntry& entry, char letter) {
  PlainText format(kRequestFormat);
  char request[64];
  const std::size_t n = FormatText(request, sizeof request, format.c_str(), client.masters.nonce.c_str(), letter);
  GameSendTo(context, client.scheduler.sentThisDrain, entry.main.address, entry.main.port & 0xFFFF,
             static_cast<std::int32_t>(n + 1), request);
  client.masters.replyWindowOpen = true;
  client.masters.lastRequest = client.platform.TickCount();
}

namespace {

constexpr std::uint32_t EntryBit(std::int32_t index) { return 1u << index; }

// True when entry index has an address to send to: a dotted one already, the host itself when
// that is dotted or empty, or the answer of its look-up (the host text when the look-up failed
// or took longer than kMasterLookupWait). Otherwise starts its look-up, unless another runs, and
// is false: the request waits.
bool MasterAddressReady(Client& client, std::int32_t index, std::uint32_t now) {
  MasterState& m = client.masters;
  AddressBlock& block = m.list.entries[index].main;
  if (MasterAddressKnown(block)) return true;
  if (block.host[0] == '\0' || client.platform.IsDottedAddress(block.host)) {
    CopyText(block.address, kMasterHostSize, block.host);
    return true;
  }
  if (m.lookup != nullptr && m.lookupEntry == index) {
    if (m.lookup->Done()) {
      if (!m.lookup->Found(block.address, kMasterHostSize)) CopyText(block.address, kMasterHostSize, block.host);
      m.DropLookup();
      return true;
    }
    if (Elapsed(now, m.lookupStart) < kMasterLookupWait) return false;
    m.DropLookup();
    CopyText(block.address, kMasterHostSize, block.host);
    return true;
  }
  if (m.lookup != nullptr) return false;
  m.lookup = client.platform.StartLookup(block.host);
  if (m.lookup == nullptr) {
    CopyText(block.address, kMasterHostSize, block.host);
    return true;
  }
  m.lookupEntry = index;
  m.lookupStart = now;
  return false;
}

void SendContactRequest(Client& client, GameContext* context, MasterEntry& entry) {
  ++entry.main.requestCount;
  SaveMasterList(client);
  SendMasterRequest(client, context, entry, 'C');
  PlainText format(kContactFormat);
  ConsoleMessage(client, context, 0, format.c_str(), entry.main.host, entry.main.address);
}

// Sends the requests owed whose masters' addresses are ready now.
void SendOwedRequests(Client& client, GameContext* context, std::uint32_t now) {
  MasterState& m = client.masters;
  for (std::int32_t i = 0; i < m.list.count && i < kMaxMasters; ++i) {
    const std::uint32_t bit = EntryBit(i);
    if (((m.owedContacts | m.owedDistress) & bit) == 0 || !MasterAddressReady(client, i, now)) continue;
    MasterEntry& entry = m.list.entries[i];
    if ((m.owedContacts & bit) != 0) {
      SendContactRequest(client, context, entry);
    } else {
      SendMasterRequest(client, context, entry, 'C');
    }
    m.owedContacts &= ~bit;
    m.owedDistress &= ~bit;
  }
}

}  // namespace

void RequestFromEveryMaster(Client& client, GameContext* context) {
  MasterState& m = client.masters;
  for (std::int32_t i = 0; i < m.list.count && i < kMaxMasters; ++i) {
    const std::int32_t slot = m.list.entries[i].main.number;
    if (slot != 0 && slot != 1) m.owedDistress |= EntryBit(i);
  }
  SendOwedRequests(client, context, client.platform.TickCount());
}

void ContactNextMaster(Client& client, GameContext* context, std::uint32_t now) {
  MasterState& m = client.masters;
  SendOwedRequests(client, context, now);
  if (client.settings.lan == 1) return;
  if (Elapsed(now, m.lastContact) < kMasterContactInterval) return;
  m.lastContact = now;
  m.contactIndex = (m.contactIndex + 1) % kMaxMasters;
  if (m.contactIndex >= m.list.count) return;
  MasterEntry& entry = m.list.entries[m.contactIndex];
  if (entry.main.number == 1) return;
  if (entry.main.number == 0) {
    PlainText command(kSlotZeroCommand);
    PlainText argument(kSlotZeroArgument);
    GameExec(context, command.c_str(), argument.c_str());
    return;
  }
  m.owedContacts |= EntryBit(m.contactIndex);
  SendOwedRequests(client, context, now);
}

}  // namespace qv
