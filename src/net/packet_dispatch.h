// The incoming side of the server link: DispatchPacket takes each queued packet by its kind byte,
// checks that it is this client's (the PacketKey of a plain packet, the check value of an
// authorized one) and hands the opcode message to its owner; wrong keys are answered with the key
// reply so that the server learns the PacketKey.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/server_message.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;

// REQUIRES: bytes holds length bytes followed by a NUL (the queued copy); it may be changed in
// place. 1: consumed; 0: not accepted now (the frame loop re-queues it while retries last).
int DispatchPacket(Client& client, GameContext* context, std::int32_t length, std::uint8_t* bytes);

// The server's opcodes in one table: each row names the handler that gets the message whose first
// byte is its opcode. An opcode without a row is dropped.
struct OpcodeDef {
  std::uint8_t opcode;
  ServerMessageHandler handle;
};

inline constexpr int kOpcodeCount = 10;
extern const OpcodeDef kOpcodes[kOpcodeCount];

// The row of an opcode, or null.
const OpcodeDef* FindOpcode(std::uint8_t opcode);

// Runs the handler of message[0] with the bytes after it; length counts the opcode byte. Always 1.
// REQUIRES: message[length] is NUL.
int DispatchOpcode(Client& client, GameContext* context, std::int32_t length, std::uint8_t* message);

// 6 when the authorized body (check value, length, payload) passes with token, else 0. The
// payload is descrambled in place either way.
int VerifyAuthorizedBody(const char* token, std::uint8_t* body, std::int32_t length);

// 'J', the PacketKey little-endian, the PlayerGuid, NUL.
void SendKeyReply(Client& client, GameContext* context);

}  // namespace qv
