#include "modules/file_transfer.h"

#include <cctype>
#include <cstring>

#include "console/console.h"
#include "host/client.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "support/arg_vector.h"
#include "support/byte_io.h"
#include "support/safe_file.h"
#include "support/seeded_md5.h"
#include "support/text_utils.h"
#include "support/ticks.h"

namespace qv {

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::size_t kDigestDigits = 32;
constexpr char kCorruptFile[] = "crptfile.dat";
constexpr std::size_t kContainerNameLength = 12;  // "wa000123.htm"

// The 16 bytes of a 32-digit text against a digest; a digit that is not hexadecimal never matches.
bool DigestMatches(const char* text, const Md5Digest& digest) {
  Md5Digest announced;
  return DigestFromHex(text, &announced) && std::memcmp(announced.bytes, digest.bytes, sizeof digest.bytes) == 0;
}

void SendResendRequest(Client& client, GameContext* context, const char* chunkText) {
  FixedText<32> request;
  request.Format("%cUPD%c%s", 'O', client.transfer.kindLetter, chunkText);
  // The kind letter may be NUL: the text then ends after "UPD", as the server expects.
  SendTextToServer(client, context, request.c_str());
}

void StoreCompletedFile(Client& client, GameContext* context) {
  FileTransfer& t = client.transfer;
  while (!t.digestSteps.Step(t.buffer, t.size, t.size)) {
  }
  const Md5Digest digest = t.digestSteps.Finish(t.buffer, t.size);
  const char* name = t.target.c_str();
  if (!DigestMatches(t.digest.c_str(), digest)) {
    ConsoleMessage(client, context, 0, "Corrupted File Received: %s", t.target.c_str());
    name = kCorruptFile;
  }
  // Written whole or not at all: a failed write leaves no half container behind. Failures are
  // silent; the server's next hello asks for the file again.
  SafeFile file(client.platform);
  if (file.Create(HomeFile(client, name), false)) {
    file.Write(t.buffer, t.size);
    file.Commit();
  }
  t.ReleaseBuffer();
  t.target.Clear();
}

}  // namespace

void FileTransfer::ReleaseBuffer() {
  if (buffer != nullptr && owner != nullptr) owner->Free(buffer);
  buffer = nullptr;
  owner = nullptr;
}

void FileTransfer::Reset() {
  ReleaseBuffer();
  target.Clear();
  digest.Clear();
  lastChunk = 0;
  size = 0;
  lastChunkTime = 0;
  lastAckTime = 0;
  kindLetter = '\0';
  digestSteps = SeededMD5Steps{};
  written = 0;
}

bool IsSafeTransferName(const char* name) {
  // "w", the kind letter, six digits, ".htm": exactly the names ContainerFileName makes for this
  // build's platform, so no device, stream, folder, short-name or trailing-dot spelling can pass.
  if (name == nullptr || std::strlen(name) != kContainerNameLength) return false;
  if ((name[0] | 0x20) != kPlatformLetter) return false;
  const char kind = static_cast<char>(name[1] | 0x20);
  if (kind != 'a' && kind != 'c') return false;
  for (std::size_t i = 2; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return EqualNoCase(name + 8, ".htm");
}

void BeginTransfer(Client& client, GameContext* context, const ServerMessage& message) {
  FileTransfer& t = client.transfer;
  t.ReleaseBuffer();
  t.target.Clear();
  char* body = message.body;
  if (body == nullptr || message.length < 1) return;

  ArgVector args(body, true);
  if (args.Length(1) != static_cast<int>(kDigestDigits) || args.Arg(2) == nullptr) return;
  FixedText<kNameMax + 1> name(args.Arg(2));
  const std::uint32_t size = ParseNumber(body);
  // Refused before anything is allocated: a size beyond what any container needs.
  if (size == 0 || size > kMaxTransferSize) return;
  if (!IsSafeTransferName(name.c_str())) return;

  t.digest.Set(args.Arg(1));
  t.target.Set("htm\\");
  t.target.Append(name.c_str());
  t.kindLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(t.target.c_str()[5])));
  t.size = size;
  // Not zeroed here: a large block is only address space until it is written, and ReceiveChunk
  // zeroes what a chunk skips, so every byte up to `written` is set before it is read.
  t.buffer = static_cast<std::uint8_t*>(client.platform.Allocate(size));
  if (t.buffer != nullptr) t.owner = &client.platform;
  t.lastChunk = -1;
  t.lastChunkTime = client.platform.TickCount();
  t.digestSteps.Start(0);
  t.written = 0;
}

void ReceiveChunk(Client& client, GameContext* context, const ServerMessage& message) {
  FileTransfer& t = client.transfer;
  const std::uint32_t now = client.platform.TickCount();
  t.lastChunkTime = now;

  if (t.buffer == nullptr || t.target.Empty()) {
    // No transfer open, or one whose buffer could not be had (its target stays, so that its
    // chunks keep being answered at the resend spacing).
    if (t.target.Empty()) t.ReleaseBuffer();
    if (t.lastAckTime == 0 || (!t.target.Empty() && Elapsed(now, t.lastAckTime) > kResendSpacing)) {
      SendResendRequest(client, context, "-1");
      t.lastAckTime = now;
    }
    return;
  }

  ByteReader reader(message.body, message.length > 0 ? static_cast<std::size_t>(message.length) : 0);
  std::uint16_t number = 0;
  if (!reader.ReadU16(&number) || (number & 0x8000) != 0) return;
  const std::int32_t n = number;
  if (n != 0 && n > t.lastChunk + 1) {
    // The first request of all goes at once: a tick count near 0 (a game's first seconds, or
    // just after the count wrapped) must not take the "never" of lastAckTime for a recent one,
    // since nothing but a later chunk would ask again.
    if (t.lastAckTime == 0 || Elapsed(now, t.lastAckTime) > kResendSpacing) {
      FixedText<16> chunk;
      chunk.Format("%d", t.lastChunk + 1);
      SendResendRequest(client, context, chunk.c_str());
      t.lastAckTime = now;
    }
    return;
  }

  t.lastChunk = n;
  const std::uint64_t offset = static_cast<std::uint64_t>(n) * kTransferChunk;
  std::uint64_t count = reader.Remaining();
  if (offset >= t.size) {
    count = 0;
  } else if (offset + count > t.size) {
    count = t.size - offset;
  }
  // Bytes a chunk skips (after a short or empty chunk) read as zeros. A chunk is at most one past
  // the last, so this is never more than one chunk's length.
  const std::uint32_t start = offset < t.size ? static_cast<std::uint32_t>(offset) : t.size;
  if (start > t.written) {
    std::memset(t.buffer + t.written, 0, start - t.written);
    t.written = start;
  }
  if (count > 0) {
    if (offset < t.digestSteps.done) t.digestSteps.Start(0);  // digested bytes change
    std::memcpy(t.buffer + offset, reader.Current(), static_cast<std::size_t>(count));
    if (offset + count > t.written) t.written = static_cast<std::uint32_t>(offset + count);
    t.digestSteps.Step(t.buffer, t.written, t.written);
  }
  if (offset + count >= t.size) StoreCompletedFile(client, context);
}

}  // namespace qv
