// One opcode message from the server as its handler gets it. Every handler of the opcode table
// takes the same arguments, so that the table's rows can name the handlers themselves.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

// The bytes after the opcode, in the queued copy of the packet. That copy keeps a NUL after its
// last byte, so handlers that read text can read the body as text; they may change it in place.
struct ServerMessage {
  char* body;           // never null
  std::int32_t length;  // the body's byte count, without that NUL
};

using ServerMessageHandler = void (*)(Client& client, GameContext* context, const ServerMessage& message);

}  // namespace qv
