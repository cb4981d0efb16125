// FileTransfer: the one file the anti-cheat server is sending ('G' opens it, 'H' carries its
// 1024-byte chunks in order). The client assembles it in memory, asks for a resend from the first
// missing chunk, and on the last byte checks its MD5 digest and stores it under the client's "htm"
// folder (or as "crptfile.dat" when the digest differs). The hello handler reads lastChunkTime to
// give a live transfer priority and resets a stalled one.
//
// Bounds: an announced size is 1 to kMaxTransferSize bytes (containers are a few MiB), checked
// before anything is allocated; a chunk writes only inside the announced size; a file name must be
// a module container of this build's platform ("wa%06u.htm" or "wc%06u.htm", any letter case):
// the only files from a server that the client reads back (module installation unpacks them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/server_message.h"
#include "quorvex/game_context.h"
#include "support/fixed_text.h"
#include "support/seeded_md5.h"

namespace qv {

struct Client;
class Allocator;

inline constexpr std::uint32_t kMaxTransferSize = 16u * 1024 * 1024;
inline constexpr std::size_t kTransferChunk = 1024;
inline constexpr std::uint32_t kResendSpacing = 3000;  // ms between two resend requests

struct FileTransfer {
  FileTransfer() = default;
  ~FileTransfer() { ReleaseBuffer(); }
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  std::uint8_t* buffer = nullptr;  // size bytes, or none
  Allocator* owner = nullptr;      // where buffer came from
  FixedText<260> target;           // "htm\<name>"; empty when no transfer is open
  FixedText<33> digest;            // 32 hexadecimal digits of the whole file's MD5
  std::int32_t lastChunk = 0;      // -1 after 'G'
  std::uint32_t size = 0;
  std::uint32_t lastChunkTime = 0;  // tick of the last 'G' or 'H'
  std::uint32_t lastAckTime = 0;    // tick of the last resend request; 0: never
  char kindLetter = '\0';           // upper-cased second letter of the last opened file's name
  // The file's MD5 taken as its chunks arrive, over buffer[0, digest.done), so that the last
  // chunk costs no more than the others; a chunk that rewrites digested bytes starts it over.
  SeededMD5Steps digestSteps;
  std::uint32_t written = 0;  // end of the furthest chunk accepted; every byte before it is set

  void ReleaseBuffer();
  // Back to the state at load: buffer freed, every field 0 (the hello abandons a stalled
  // transfer this way).
  void Reset();
};

// 'G': "<size> <32 hex digest> <file name>". Discards any open transfer first.
void BeginTransfer(Client& client, GameContext* context, const ServerMessage& message);
// 'H': chunk number (16-bit big-endian), then up to 1024 bytes of the file.
void ReceiveChunk(Client& client, GameContext* context, const ServerMessage& message);

// True when name may be stored as "htm\<name>": a container name, see the bounds above.
bool IsSafeTransferName(const char* name);

}  // namespace qv
