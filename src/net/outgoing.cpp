#include "net/outgoing.h"

#include <cstring>

#include "game/game_calls.h"
#include "host/client.h"
#include "net/protocol.h"
#include "support/byte_io.h"

namespace qv {

std::size_t BuildFrame(const char* authToken, std::uint32_t packetKey, std::size_t length, const void* message,
                       std::uint8_t* frame) {
  const std::size_t m = length > kMaxMessage ? kMaxMessage : length;
  const auto* bytes = static_cast<const std::uint8_t*>(message);
  // Only the frame's own bytes are written (and sent); the rest of the buffer is never read. The
  // largest frame fits the buffer (protocol.h), so none of the writes below can fail.
  ByteWriter w(frame, kFrameBuffer);
  w.WriteBytes(kFrameTag, kFrameTagSize);
  const std::size_t tokenLength = authToken == nullptr ? 0 : std::strlen(authToken);
  const bool authorized = tokenLength > 0 && !(m > 0 && bytes[0] == kKeyReplyOpcode);
  if (!authorized) {
    w.WriteU8('P');
    w.WriteU32LE(packetKey);
    w.WriteBytes(bytes, m);
    return w.Length();
  }
  // The check value is summed over the plain bytes; the frame carries them scrambled with the
  // token, repeated. One pass does both; the check value is put in front once it is known.
  w.WriteU8('E');
  std::uint8_t* check = nullptr;
  w.Reserve(4, &check);
  w.WriteU16(static_cast<std::uint16_t>(m));
  std::uint8_t* scrambled = nullptr;
  w.Reserve(m, &scrambled);
  const auto* token = reinterpret_cast<const std::uint8_t*>(authToken);
  std::uint32_t running = kFrameCheckSeed;
  std::size_t t = 0;
  for (std::size_t i = 0; i < m; ++i) {
    running = FrameCheckStep(running, bytes[i], static_cast<std::uint32_t>(i));
    scrambled[i] = static_cast<std::uint8_t>(bytes[i] ^ token[t]);
    if (++t == tokenLength) t = 0;
  }
  StoreU32BE(check, running);
  return w.Length();
}

void SendToServer(Client& client, GameContext* context, std::size_t length, const void* message) {
  std::uint8_t frame[kFrameBuffer];
  const std::size_t n =
      BuildFrame(client.link.authToken.c_str(), client.link.packetKey, message == nullptr ? 0 : length, message, frame);
  GameSendPacket(context, client.scheduler.sentThisDrain, static_cast<std::int32_t>(n), frame);
}

void SendTextToServer(Client& client, GameContext* context, const char* text) {
  SendToServer(client, context, std::strlen(text) + 1, text);
}

}  // namespace qv
