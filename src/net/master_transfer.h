// Master file transfers: kind 'C' packets from a master carry a header ("KRFH": sizes, MD5 of
// the stored data, file name) or one block of up to 1024 bytes ("KRFB"), scrambled with the
// MasterNonce. The TransferTable reassembles them; the periodic pass checks the digest of each
// completed transfer, unpacks it when it was sent compressed, and merges a master list or stores
// any other file in the client directory.
//
// Bounds (everything announced comes from outside):
//   - stored and unpacked sizes: 1 to kMaxMasterFileSize (4 MiB) bytes; a header announcing
//     more (or a stored size of 0, which no block can complete) is ignored before anything is
//     allocated, so size + 1 never overflows;
//   - at most kMaxMasterTransfers (8) records; a header that finds the table full takes the
//     record of a transfer whose header is older than 120 s and that is still incomplete, or is
//     ignored;
//   - a block writes only inside its record's storedSize + 1 bytes; block numbers are taken in
//     64 bits, so block x 1024 cannot wrap;
//   - the file name: see MasterTransferNameAllowed. A refused name fails like a file that
//     cannot be created, and nothing is written.
//
// Completing a transfer grows with its size (digest, unpacking, writing), so it goes in steps of
// kMasterCompletionStep bytes while the pass's frame budget lasts, one transfer at a time, and
// goes on in the next pass: the result is the same as one uncompress and one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "quorvex/game_context.h"
#include "support/record_array.h"
#include "support/seeded_md5.h"

struct z_stream_s;  // zlib's inflate stream

namespace qv {

struct Client;
class WorkBudget;
struct TransferCompletion;

inline constexpr std::uint32_t kMaxMasterFileSize = 4u * 1024u * 1024u;
inline constexpr std::int32_t kMaxMasterTransfers = 8;
inline constexpr std::uint32_t kMasterBlockSize = 1024;
inline constexpr std::size_t kMasterHeaderSize = 33;                 // id, tag, sizes, digest, a name's NUL at least
inline constexpr std::size_t kMasterBlockHeaderSize = 12;            // id, tag, block number
inline constexpr std::uint32_t kMasterTransferTimeout = 120000;      // ms from the header, when blocks are missing
inline constexpr std::uint32_t kMasterCompletionStep = 64u * 1024u;  // bytes per step of a completion

// One reassembly record. Plain data, copied bytewise by its table; it owns data (from
// allocator), which Clear frees.
struct MasterTransfer {
  std::uint32_t id;  // 0: a free record
  std::uint32_t unpackedSize;
  std::uint32_t storedSize;
  std::uint32_t blockCount;
  std::uint32_t blocksReceived;
  std::uint32_t startTime;
  std::uint8_t digest[16];
  std::int32_t state;       // -1 receiving (and free), 1 once the block reaching the end arrived
  std::int32_t completing;  // 1 while its completion is under way: its data takes no more blocks
  char name[256];
  std::uint8_t* data;  // storedSize + 1 bytes, or null
  Allocator* allocator;

  // Frees the data and makes the record free (all fields 0, state -1).
  void Clear();
};

using TransferTable = TypedRecordArray<MasterTransfer>;

// The completion under way, across passes: which record, how far, and what it holds meanwhile
// (the unpacked block, the inflate stream, the open file). Owned by the master link.
struct TransferCompletion {
  enum Stage : std::int32_t { kIdle, kHash, kUnpack, kStore };

  explicit TransferCompletion(Allocator& a) : allocator(&a) {}
  ~TransferCompletion() { Release(); }
  TransferCompletion(const TransferCompletion&) = delete;
  TransferCompletion& operator=(const TransferCompletion&) = delete;
  // Frees what the completion holds and makes it idle; the record is not touched.
  void Release();

  Allocator* allocator;
  Stage stage = kIdle;
  std::int32_t record = -1;          // index in the TransferTable
  SeededMD5Steps digest;             // the stored data's digest so far
  ::z_stream_s* stream = nullptr;    // while unpacking
  std::uint8_t* unpacked = nullptr;  // unpackedSize + 1 bytes
  std::FILE* file = nullptr;         // while storing
  std::uint32_t written = 0;
  char path[512] = {};
};

// Whether a master may store a file under this name (relative to the client directory): only
// what the client reads back as data, compared without letter case ('/' taken as '\'): a module
// container of this build's platform in the container folder, "htm\wa%06u.htm" or
// "htm\wc%06u.htm" (installation unpacks and verifies it against the master list), and the
// update file "qvmlupd.dat" or "htm\qvmlupd.dat" (merged like a master list at the next start).
// Everything else is refused, and so is the registered-names file regNameFile if it is set to
// one of these names.
bool MasterTransferNameAllowed(const char* name, const char* regNameFile);

void HandleMasterTransferPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* body);
void CompleteMasterTransfers(Client& client, GameContext* context, std::uint32_t now, WorkBudget& budget);

}  // namespace qv
