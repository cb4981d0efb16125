#include "net/packet_dispatch.h"

#include <cstring>

#include "console/console.h"
#include "cvars/cvar_query.h"
#include "cvars/cvar_rules.h"
#include "host/client.h"
#include "modules/agent_commands.h"
#include "modules/file_transfer.h"
#include "modules/server_hello.h"
#include "net/master_link.h"
#include "net/master_transfer.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "scans/integrity_scans.h"
#include "screenshot/screenshot_tasks.h"
#include "support/byte_io.h"
#include "support/secure_draws.h"

namespace qv {

void PassOverPacketKeyDraws(Random& random) {
  for (;;) {
    const auto low = static_cast<std::uint32_t>(random.Draw());
    const auto high = static_cast<std::uint32_t>(random.Draw());
    if (((high << 16) | low) != 0) return;
  }
}

bool MakePacketKey(Platform& platform, std::uint32_t* key) {
  SecureDraws draws(platform);
  // A 0 comes once in 2^30 tries; a source that keeps giving it is broken.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint32_t bits = 0;
    if (!draws.Bits32(&bits)) return false;
    bits &= 0x7FFF7FFFu;
    if (bits != 0) {
      *key = bits;
      return true;
    }
  }
  return false;
}

void SendKeyReply(Client& client, GameContext* context) {
  std::uint8_t reply[kKeyReplyMaxSize];
  ByteWriter w(reply, sizeof reply);
  // The guid is a fixed text of at most 32 characters: the reply always fits.
  w.WriteU8(kKeyReplyOpcode);
  w.WriteU32LE(client.link.packetKey);
  w.WriteText(client.link.playerGuid.c_str());
  w.WriteU8(0);
  SendToServer(client, context, w.Length(), reply);
}

int VerifyAuthorizedBody(const char* token, std::uint8_t* body, std::int32_t length) {
  if (body == nullptr || length < 0) return 0;
  InPlaceReader reader(body, static_cast<std::size_t>(length));
  std::uint32_t check = 0;
  std::uint16_t n = 0;
  std::uint8_t* payload = nullptr;
  // The count must match what is left exactly: a 16-byte body has 4 bytes of check value and 2 of
  // count, so only a count of 10 passes.
  if (!reader.ReadU32(&check) || !reader.ReadU16(&n) || reader.Remaining() != n || !reader.TakeWritable(n, &payload)) {
    return 0;
  }
  const std::size_t tokenLength = token == nullptr ? 0 : std::strlen(token);
  std::uint32_t running = kFrameCheckSeed;
  for (std::size_t i = 0; i < n; ++i) {
    if (tokenLength > 0)
      payload[i] = static_cast<std::uint8_t>(payload[i] ^ static_cast<std::uint8_t>(token[i % tokenLength]));
    // Runs after the XOR because BuildFrame sums the plain bytes. With no payload the check value
    // must equal the seed itself.
    running = FrameCheckStep(running, payload[i], static_cast<std::uint32_t>(i));
  }
  return running == check ? static_cast<int>(kAuthorizedBodyHeaderSize) : 0;
}

namespace {

// Lengths inside a packet never exceed the packet's own, which came as a 32-bit count.
std::int32_t Count(std::size_t n) { return static_cast<std::int32_t>(n); }

// 'A': the server's text, shown on the console as it came.
void ShowServerText(Client& client, GameContext* context, const ServerMessage& message) {
  ConsoleMessage(client, context, 1, "%s", message.body);
}

}  // namespace

const OpcodeDef kOpcodes[kOpcodeCount] = {
    {'A', ShowServerText},   {'B', HandleQueryPacket},  {'C', HandleServerHello},
    {'G', BeginTransfer},    {'H', ReceiveChunk},       {'I', HandleScreenshotRequest},
    {'K', HandleRulePacket}, {'N', HandleAgentCommand}, {'O', HandleUploadRestart},
    {'S', ScanList},
};

const OpcodeDef* FindOpcode(std::uint8_t opcode) {
  for (const OpcodeDef& row : kOpcodes) {
    if (row.opcode == opcode) return &row;
  }
  return nullptr;
}

int DispatchPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* bytes) {
  // Packets wait (while their retries last) until the client is on and started: the key and the
  // generator behind it exist only from then on.
  if (!client.life.enabled || !client.life.started) return 0;
  if (bytes == nullptr || length < 0) return 1;
  InPlaceReader packet(bytes, static_cast<std::size_t>(length));
  std::uint8_t kind = 0;
  if (!packet.Skip(kPacketPrefixSize) || !packet.ReadU8(&kind)) return 1;
  switch (kind) {
    case 'P': {
      if (client.link.packetKey == 0) {
        PassOverPacketKeyDraws(client.random);
        if (!MakePacketKey(client.platform, &client.link.packetKey)) return 0;
      }
      std::uint32_t key = 0;
      if (!packet.ReadU32LE(&key) || key != client.link.packetKey) {
        SendKeyReply(client, context);
        return 0;
      }
      return DispatchOpcode(client, context, Count(packet.Remaining()), packet.Rest());
    }
    case 'E': {
      if (VerifyAuthorizedBody(client.link.authToken.c_str(), packet.Rest(), Count(packet.Remaining())) == 0) return 0;
      ScanMarkAuthorizedPacket(client);
      client.link.AuthorizedPacketAccepted();
      packet.Skip(kAuthorizedBodyHeaderSize);
      return DispatchOpcode(client, context, Count(packet.Remaining()), packet.Rest());
    }
    // A master's reply the client did not ask for is dropped unread.
    case 'C':
      if (MasterReplyExpected(client, 'C', Count(packet.Remaining()), packet.Rest()))
        HandleMasterTransferPacket(client, context, Count(packet.Remaining()), packet.Rest());
      return 1;
    case '1':
      if (MasterReplyExpected(client, '1', Count(packet.Remaining()), packet.Rest()))
        HandleMasterListPacket(client, context, Count(packet.Remaining()), packet.Rest());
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
  if (message == nullptr || length < 0) return 1;
  InPlaceReader reader(message, static_cast<std::size_t>(length));
  std::uint8_t opcode = 0;
  if (!reader.ReadU8(&opcode)) return 1;
  const OpcodeDef* row = FindOpcode(opcode);
  if (row == nullptr) return 1;
  // Handlers read their body as text: the queued copy keeps a NUL after its last byte.
  row->handle(client, context, ServerMessage{reinterpret_cast<char*>(reader.Rest()), Count(reader.Remaining())});
  return 1;
}

}  // namespace qv
