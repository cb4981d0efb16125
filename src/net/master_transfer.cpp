#include "net/master_transfer.h"

#include <zlib.h>

#include <cstring>

#include "console/console.h"
#include "game/work_budget.h"
#include "host/client.h"
#include "modules/file_transfer.h"
#include "net/master_link.h"
#include "support/byte_io.h"
#include "support/fixed_text.h"
#include "support/scrambled_text.h"
#include "support/seeded_md5.h"
#include "support/text_utils.h"
#include "support/ticks.h"
#include "support/zlib_memory.h"

namespace qv {

namespace {

constexpr auto kListNameText = QV_SCRAMBLED("qvmaster");
constexpr auto kDroppedNameText = QV_SCRAMBLED("qvnull");
constexpr auto kDigestMismatch = QV_SCRAMBLED("MD5 Digest Mismatch");
constexpr auto kUnpackFailure = QV_SCRAMBLED("Uncompress Failure");
constexpr auto kParseFailure = QV_SCRAMBLED("Master List Parse Failure");
constexpr auto kCreateFailure = QV_SCRAMBLED("Cannot Create File");
constexpr auto kWriteFailure = QV_SCRAMBLED("File Write Failure");
constexpr auto kErrorFormat = QV_SCRAMBLED("Master Transfer Error: %s (%s)");
constexpr auto kDiscrepancy = QV_SCRAMBLED("Security Discrepancy in Master Transfer");
constexpr auto kStoreMode = QV_SCRAMBLED("wb");

constexpr std::uint8_t kHeaderTag[4] = {'K', 'R', 'F', 'H'};
constexpr std::uint8_t kBlockTag[4] = {'K', 'R', 'F', 'B'};

MasterTransfer* FindTransfer(TransferTable& table, std::uint32_t id) {
  for (std::int32_t i = 0; i < table.Count(); ++i) {
    MasterTransfer* record = table.At(i);
    if (record->id == id) return record;
  }
  return nullptr;
}

// A free record, a new one while the table is below its bound, or the record of a transfer that
// has been receiving for longer than the timeout without its last block. Null when none.
MasterTransfer* RecordForHeader(TransferTable& table, std::uint32_t now) {
  MasterTransfer* free = FindTransfer(table, 0);
  if (free != nullptr) return free;
  if (table.Count() < kMaxMasterTransfers) {
    MasterTransfer blank{};
    blank.Clear();
    if (table.Append(blank) == 0) return nullptr;
    return table.At(table.Count() - 1);
  }
  for (std::int32_t i = 0; i < table.Count(); ++i) {
    MasterTransfer* record = table.At(i);
    if (record->state < 0 && Elapsed(now, record->startTime) > kMasterTransferTimeout) {
      record->Clear();
      return record;
    }
  }
  return nullptr;
}

void AcceptHeader(Client& client, ByteReader& reader, std::uint32_t id) {
  std::uint32_t unpackedSize = 0;
  std::uint32_t storedSize = 0;
  std::uint8_t digest[16];
  if (!reader.ReadU32(&unpackedSize) || !reader.ReadU32(&storedSize) || !reader.ReadBytes(digest, sizeof digest))
    return;
  if (storedSize == 0 || storedSize > kMaxMasterFileSize || unpackedSize > kMaxMasterFileSize) return;
  const std::uint32_t now = client.platform.TickCount();
  MasterTransfer* record = RecordForHeader(client.masters.transfers, now);
  if (record == nullptr) return;
  record->Clear();
  record->id = id;
  record->unpackedSize = unpackedSize;
  record->storedSize = storedSize;
  record->blockCount = (storedSize + kMasterBlockSize - 1) / kMasterBlockSize;
  record->blocksReceived = 0;
  record->startTime = now;
  std::memcpy(record->digest, digest, sizeof digest);
  record->state = -1;
  // The name runs to its NUL or to the end of the packet, cut to 255 characters.
  std::size_t n = 0;
  const std::uint8_t* name = reader.Current();
  while (n < reader.Remaining() && n < sizeof record->name - 1 && name[n] != 0) {
    record->name[n] = static_cast<char>(name[n]);
    ++n;
  }
  record->name[n] = '\0';
  record->allocator = &client.platform;
}

void AcceptBlock(Platform& platform, MasterTransfer* record, ByteReader& reader) {
  std::uint32_t block = 0;
  if (!reader.ReadU32(&block)) return;
  std::int64_t count = static_cast<std::int64_t>(reader.Remaining());
  if (count < 1) return;
  const std::int64_t offset = std::int64_t{block} * kMasterBlockSize;
  const std::int64_t stored = record->storedSize;
  if (offset + count > stored) count = stored - offset;
  if (count < 1 || count > static_cast<std::int64_t>(kMasterBlockSize)) return;
  // Its digest is being taken: the data stays as it is until the record is reset.
  if (record->completing != 0) return;
  if (record->data == nullptr) {
    record->allocator = &platform;
    record->data = static_cast<std::uint8_t*>(platform.Allocate(std::size_t{record->storedSize} + 1));
    if (record->data == nullptr) {
      record->Clear();  // only this transfer is lost
      return;
    }
    std::memset(record->data, 0, std::size_t{record->storedSize} + 1);
  }
  ++record->blocksReceived;
  std::memcpy(record->data + offset, reader.Current(), static_cast<std::size_t>(count));
  if (offset + count >= stored) record->state = 1;
}

// A master list sent as a file: merged, never stored. False when it does not parse.
bool MergeTransferredList(Client& client, GameContext* context, char* text, std::uint32_t size) {
  MasterList& update = client.masters.update;
  if (ParseMasterList(text, std::size_t{size} + 1, &update) != nullptr) return false;
  const int r = MergeMasterLists(update, &client.masters.list, CollectVersionsInUse(client));
  if (r >= 0) NoteMasterListUpdate(client, context);
  if (r >= 1) SaveMasterList(client);
  if (r < 0) {
    PlainText discrepancy(kDiscrepancy);
    ConsoleMessage(client, context, 0, "%s", discrepancy.c_str());
  }
  return true;
}

enum TransferError { kNoError, kDigestError, kUnpackError, kParseError, kCreateError, kWriteError };

void PrintTransferError(Client& client, GameContext* context, TransferError error, const char* name) {
  PlainText format(kErrorFormat);
  PlainText digestText(kDigestMismatch);
  PlainText unpackText(kUnpackFailure);
  PlainText parseText(kParseFailure);
  PlainText createText(kCreateFailure);
  PlainText writeText(kWriteFailure);
  const char* text = error == kDigestError   ? digestText.c_str()
                     : error == kUnpackError ? unpackText.c_str()
                     : error == kParseError  ? parseText.c_str()
                     : error == kCreateError ? createText.c_str()
                                             : writeText.c_str();
  ConsoleMessage(client, context, 0, format.c_str(), text, name);
}

// Ends the completion under way: its error (if any) shown, what it held freed, a file that was
// not written whole removed, and its record reset for the next transfer.
void EndCompletion(Client& client, GameContext* context, TransferError error) {
  TransferCompletion& job = client.masters.completion;
  MasterTransfer* record = client.masters.transfers.At(job.record);
  if (job.file != nullptr) {
    std::fclose(job.file);
    job.file = nullptr;
    client.platform.RemoveFile(job.path);
  }
  if (error != kNoError && record != nullptr) PrintTransferError(client, context, error, record->name);
  job.Release();
  if (record != nullptr) record->Clear();
}

// The name with '/' as '\', for comparing with names the client uses.
void Normalise(const char* name, char* out, std::size_t size) {
  CopyText(out, size, name);
  for (char* p = out; *p != '\0'; ++p)
    if (*p == '/') *p = '\\';
}

// The digest matched and the data is whole (unpacked when it came compressed): merge it, drop it
// or open its file for the store stage.
void DecideByName(Client& client, GameContext* context) {
  TransferCompletion& job = client.masters.completion;
  MasterTransfer* record = client.masters.transfers.At(job.record);
  PlainText listName(kListNameText);
  PlainText droppedName(kDroppedNameText);
  if (FindText(record->name, listName.c_str(), false) != nullptr) {
    // The data block has room for the NUL after unpackedSize bytes in either case.
    std::uint8_t* text = job.unpacked != nullptr ? job.unpacked : record->data;
    text[record->unpackedSize] = 0;
    const bool parsed = MergeTransferredList(client, context, reinterpret_cast<char*>(text), record->unpackedSize);
    EndCompletion(client, context, parsed ? kNoError : kParseError);
    return;
  }
  if (FindText(record->name, droppedName.c_str(), false) != nullptr) {
    EndCompletion(client, context, kNoError);
    return;
  }
  if (!MasterTransferNameAllowed(record->name, client.settings.regNameFn.c_str())) {
    EndCompletion(client, context, kCreateError);
    return;
  }
  // Stored under the client's own spelling of the name, which is how it reads the file back.
  char stored[sizeof record->name];
  Normalise(record->name, stored, sizeof stored);
  for (char* p = stored; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  CopyText(job.path, sizeof job.path, HomeFile(client, stored));
  PlainText mode(kStoreMode);
  job.file = client.platform.OpenFile(job.path, mode.c_str());
  if (job.file == nullptr) {
    EndCompletion(client, context, kCreateError);
    return;
  }
  job.written = 0;
  job.stage = TransferCompletion::kStore;
}

// One step of the completion under way: at most kMasterCompletionStep bytes digested, unpacked
// or written.
void CompletionStep(Client& client, GameContext* context) {
  TransferCompletion& job = client.masters.completion;
  MasterTransfer* record = client.masters.transfers.At(job.record);
  if (record == nullptr) {
    job.Release();
    return;
  }
  switch (job.stage) {
    case TransferCompletion::kHash: {
      if (!job.digest.Step(record->data, record->storedSize, kMasterCompletionStep)) return;
      const Md5Digest digest = job.digest.Finish(record->data, record->storedSize);
      if (std::memcmp(digest.bytes, record->digest, sizeof record->digest) != 0) {
        EndCompletion(client, context, kDigestError);
        return;
      }
      if (record->unpackedSize == record->storedSize) {
        DecideByName(client, context);
        return;
      }
      job.unpacked = static_cast<std::uint8_t*>(client.platform.Allocate(std::size_t{record->unpackedSize} + 1));
      job.stream = static_cast<z_stream*>(client.platform.Allocate(sizeof(z_stream)));
      if (job.stream != nullptr) {
        std::memset(job.stream, 0, sizeof(z_stream));
        UseClientMemory(*job.stream, client.platform);
        if (inflateInit(job.stream) != Z_OK) {
          client.platform.Free(job.stream);
          job.stream = nullptr;
        }
      }
      if (job.unpacked == nullptr || job.stream == nullptr) {
        EndCompletion(client, context, kUnpackError);
        return;
      }
      job.stream->next_in = record->data;
      job.stream->avail_in = record->storedSize;
      job.stage = TransferCompletion::kUnpack;
      return;
    }
    case TransferCompletion::kUnpack: {
      // The block holds one byte more than announced, so data that unpacks to more is caught.
      z_stream& z = *job.stream;
      const std::uint32_t capacity = record->unpackedSize + 1;
      const auto out = static_cast<std::uint32_t>(z.total_out);
      z.next_out = job.unpacked + out;
      z.avail_out = capacity - out < kMasterCompletionStep ? capacity - out : kMasterCompletionStep;
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END && z.total_out == record->unpackedSize) {
        DecideByName(client, context);
      } else if (r != Z_OK || z.total_out > record->unpackedSize) {
        EndCompletion(client, context, kUnpackError);
      }
      return;
    }
    case TransferCompletion::kStore: {
      const std::uint8_t* content = job.unpacked != nullptr ? job.unpacked : record->data;
      const std::uint32_t left = record->unpackedSize - job.written;
      const std::uint32_t n = left < kMasterCompletionStep ? left : kMasterCompletionStep;
      if (n > 0 && std::fwrite(content + job.written, 1, n, job.file) != n) {
        EndCompletion(client, context, kWriteError);
        return;
      }
      job.written += n;
      if (job.written < record->unpackedSize) return;
      const bool closed = std::fclose(job.file) == 0;
      job.file = nullptr;
      if (!closed) client.platform.RemoveFile(job.path);
      EndCompletion(client, context, closed ? kNoError : kWriteError);
      return;
    }
    case TransferCompletion::kIdle:
      return;
  }
}

// Picks the next transfer to complete, dropping on the way those whose last block came but whose
// other blocks did not arrive in time. False when none is ready.
bool StartNextCompletion(MasterState& masters, std::uint32_t now) {
  TransferTable& table = masters.transfers;
  for (std::int32_t i = 0; i < table.Count(); ++i) {
    MasterTransfer* record = table.At(i);
    if (record->state < 0 || record->data == nullptr) continue;
    if (record->blocksReceived < record->blockCount) {
      // The last block came but others are missing: wait for them until the timeout.
      if (record->startTime != 0 && Elapsed(now, record->startTime) <= kMasterTransferTimeout) continue;
      record->Clear();
      continue;
    }
    TransferCompletion& job = masters.completion;
    job.Release();
    job.record = i;
    job.stage = TransferCompletion::kHash;
    job.digest.Start(0);
    record->completing = 1;
    return true;
  }
  return false;
}

// The update file, which the client imports at its next start, in the client directory or in its
// container folder.
constexpr auto kUpdateFileName = QV_SCRAMBLED("qvmlupd.dat");
constexpr auto kUpdateFolder = QV_SCRAMBLED("htm");

}  // namespace

void MasterTransfer::Clear() {
  if (data != nullptr && allocator != nullptr) allocator->Free(data);
  std::memset(this, 0, sizeof *this);
  state = -1;
}

bool MasterTransferNameAllowed(const char* name, const char* regNameFile) {
  if (name == nullptr || name[0] == '\0') return false;
  char normal[256];
  Normalise(name, normal, sizeof normal);
  if (regNameFile != nullptr && regNameFile[0] != '\0') {
    char regNames[256];
    Normalise(regNameFile, regNames, sizeof regNames);
    if (EqualNoCase(normal, regNames)) return false;
  }
  PlainText updateName(kUpdateFileName);
  if (EqualNoCase(normal, updateName.c_str())) return true;
  PlainText folder(kUpdateFolder);
  const std::size_t folderLength = kUpdateFolder.kSize - 1;
  if (!EqualNoCaseN(normal, folder.c_str(), folderLength) || normal[folderLength] != '\\') return false;
  const char* inFolder = normal + folderLength + 1;
  return EqualNoCase(inFolder, updateName.c_str()) || IsSafeTransferName(inFolder);
}

void HandleMasterTransferPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* body) {
  if (body == nullptr || length < 8) return;
  const std::size_t size = static_cast<std::size_t>(length);
  const char* nonce = client.masters.nonce.c_str();
  const std::size_t nonceLength = client.masters.nonce.Length();
  if (nonceLength > 0) {
    for (std::size_t i = 4; i < size; ++i)
      body[i] = static_cast<std::uint8_t>(body[i] ^ static_cast<std::uint8_t>(nonce[(i + 8) % nonceLength]));
  }
  ByteReader reader(body, size);
  std::uint32_t id = 0;
  std::uint8_t tag[4];
  if (!reader.ReadU32(&id) || !reader.ReadBytes(tag, sizeof tag)) return;
  // Id 0 marks a free record; a transfer under it could never be told from one.
  if (id == 0) return;
  MasterTransfer* record = FindTransfer(client.masters.transfers, id);
  if (std::memcmp(tag, kHeaderTag, 4) == 0) {
    if (record != nullptr || size < kMasterHeaderSize) return;
    AcceptHeader(client, reader, id);
  } else if (std::memcmp(tag, kBlockTag, 4) == 0) {
    if (record == nullptr) return;
    AcceptBlock(client.platform, record, reader);
  }
}

void TransferCompletion::Release() {
  if (stream != nullptr) {
    inflateEnd(stream);
    allocator->Free(stream);
  }
  if (unpacked != nullptr) allocator->Free(unpacked);
  if (file != nullptr) std::fclose(file);
  stream = nullptr;
  unpacked = nullptr;
  file = nullptr;
  stage = kIdle;
  record = -1;
  written = 0;
}

void CompleteMasterTransfers(Client& client, GameContext* context, std::uint32_t now, WorkBudget& budget) {
  // A step first, whatever the frame's budget has left, so that the completion never stalls.
  MasterState& masters = client.masters;
  budget.BeginJob();
  do {
    if (masters.completion.stage == TransferCompletion::kIdle && !StartNextCompletion(masters, now)) return;
    CompletionStep(client, context);
  } while (budget.TimeLeft());
}

}  // namespace qv
