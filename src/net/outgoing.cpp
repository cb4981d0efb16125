#include "net/outgoing.h"

#include <cstring>

#include "host/client.h"
#include "host/game_calls.h"
#include "net/protocol.h"
#include "support/byte_io.h"

namespace qv {

std::size_t BuildFrame(const char* authToken, std::uint32_t packetKey, std::size_t length, const void* message,
                       std::uint8_t* frame) {
  const std::size_t m = length > kMaxMessage ? kMaxMessage : length;
  const auto* bytes = static_cast<const std::uint8_t*>(message);
  std::memset(frame, 0, kFrameBuffer);
  frame[0] = 'Q';
  frame[1] = 'V';
  frame[2] = '_';
  const std::size_t tokenLength = authToken == nullptr ? 0 : std::strlen(authToken);
  const bool authorized = tokenLength > 0 && !(m > 0 && bytes[0] == 'J');
  if (authorized) {
    frame[3] = 'E';
    std::uint8_t* body = frame + kAuthorizedHeader;
    if (m > 0) std::memcpy(body, bytes, m);
    std::uint32_t running = kFrameCheckSeed;
    for (std::size_t i = 0; i < m; ++i) {
      running = FrameCheckStep(running, body[i], static_cast<std::uint32_t>(i));
      body[i] = static_cast<std::uint8_t>(body[i] ^ static_cast<std::uint8_t>(authToken[i % tokenLength]));
    }
    StoreU32BE(frame + 4, running);
    StoreU16BE(frame + 8, static_cast<std::uint16_t>(m));
    return m + kAuthorizedHeader;
  }
  frame[3] = 'P';
  StoreU32LE(frame + 4, packetKey);
  if (m > 0) std::memcpy(frame + kPlainHeader, bytes, m);
  return m + kPlainHeader;
}

void SendToServer(Client& client, GameContext* context, std::size_t length, const void* message) {
  std::uint8_t frame[kFrameBuffer];
  const std::size_t n = BuildFrame(client.link.authToken.c_str(), client.link.packetKey, message == nullptr ? 0 : length,
                                   message, frame);
  GameSendPacket(context, static_cast<std::int32_t>(n), frame);
  ++client.scheduler.sentThisDrain;
}

void SendTextToServer(Client& client, GameContext* context, const char* text) {
  SendToServer(client, context, std::strlen(text) + 1, text);
}

}  // namespace qv
