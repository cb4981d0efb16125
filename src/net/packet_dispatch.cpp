#include "net/packet_dispatch.h"

#include <cstring>

#include "console/console.h"
#include "host/client.h"
#include "modules/file_transfer.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "scans/integrity_scans.h"
#include "support/byte_io.h"

namespace qv {

std::uint32_t MakePacketKey(Random& random) {
  std::uint32_t key = 0;
  while (key == 0) {
    const auto low = static_cast<std::uint32_t>(random.Draw());
    const auto high = static_cast<std::uint32_t>(random.Draw());
    key = (high << 16) | low;
  }
  return key;
}

void SendKeyReply(Client& client, GameContext* context) {
  std::uint8_t reply[5 + 33];
  reply[0] = 'J';
  StoreU32LE(reply + 1, client.link.packetKey);
  const std::size_t guidLength = client.life.playerGuid.Length();
  std::memcpy(reply + 5, client.life.playerGuid.c_str(), guidLength);
  reply[5 + guidLength] = '\0';
  SendToServer(client, context, 6 + guidLength, reply);
}

int VerifyAuthorizedBody(const char* token, std::uint8_t* body, std::int32_t length) {
  if (body == nullptr || length < static_cast<std::int32_t>(kAuthorizedBodyHeader)) return 0;
  const std::int32_t n = LoadU16BE(body + 4);
  if (n + static_cast<std::int32_t>(kAuthorizedBodyHeader) != length) return 0;
  const std::uint32_t check = LoadU32BE(body);
  const std::size_t tokenLength = token == nullptr ? 0 : std::strlen(token);
  std::uint8_t* payload = body + kAuthorizedBodyHeader;
  std::uint32_t running = kFrameCheckSeed;
  for (std::int32_t i = 0; i < n; ++i) {
    if (tokenLength > 0) {
      payload[i] = static_cast<std::uint8_t>(payload[i] ^ static_cast<std::uint8_t>(token[static_cast<std::size_t>(i) % tokenLength]));
    }
    running = FrameCheckStep(running, payload[i], static_cast<std::uint32_t>(i));
  }
  return running == check ? static_cast<int>(kAuthorizedBodyHeader) : 0;
}

int DispatchPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* bytes) {
  // Packets wait (while their retries last) until the client is on and started: the key and the
  // generator behind it exist only from then on.
  if (!client.life.enabled || !client.life.started) return 0;
  if (bytes == nullptr || length < 4) return 1;
  const std::uint8_t kind = bytes[3];
  std::uint8_t* body = bytes + 4;
  const std::int32_t bodyLength = length - 4;
  switch (kind) {
    case 'P': {
      if (client.link.packetKey == 0) client.link.packetKey = MakePacketKey(client.random);
      if (bodyLength < 4 || LoadU32LE(body) != client.link.packetKey) {
        SendKeyReply(client, context);
        return 0;
      }
      return DispatchOpcode(client, context, bodyLength - 4, body + 4);
    }
    case 'E': {
      if (VerifyAuthorizedBody(client.link.authToken.c_str(), body, bodyLength) == 0) return 0;
      ScanMarkAuthorizedPacket(client);
      client.link.authorizedTraffic = true;
      return DispatchOpcode(client, context, bodyLength - static_cast<std::int32_t>(kAuthorizedBodyHeader),
                            body + kAuthorizedBodyHeader);
    }
    case 'C':
      HandleMasterTransferPacket(client, context, bodyLength, body);
      return 1;
    case '1':
      HandleMasterListUpdate(client, context, bodyLength, body);
      return 1;
    case 'M':
      ConsoleMessage(client, context, 0, "MASTER PACKET HERE");
      return 1;
    default:
      return 1;
  }
}

int DispatchOpcode(Client& client, GameContext* context, std::int32_t length, std::uint8_t* message) {
  ++client.link.dispatchCounter;
  if (message == nullptr || length < 1) return 1;
  char* body = reinterpret_cast<char*>(message + 1);
  const std::int32_t bodyLength = length - 1;
  switch (message[0]) {
    case 'A':
      ConsoleMessage(client, context, 1, "%s", body);
      break;
    case 'B':
      HandleQueryPacket(client, context, body);
      break;
    case 'C':
      HandleServerHello(client, context, bodyLength, body);
      break;
    case 'G':
      HandleTransferStart(client, context, bodyLength, body);
      break;
    case 'H':
      HandleTransferChunk(client, context, bodyLength, body);
      break;
    case 'I':
      HandleScreenshotRequest(client, context, bodyLength, body);
      break;
    case 'K':
      HandleRulePacket(client, context, body);
      break;
    case 'N':
      HandleAgentCommand(client, context, bodyLength, body);
      break;
    case 'O':
      HandleUploadRestart(client, context, body);
      break;
    case 'S':
      ScanList(client, context, length, message);
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace qv
