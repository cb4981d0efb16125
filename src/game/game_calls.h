// Calls back into the game through its GameContext. Each wrapper tolerates a null context or a
// null function (a game that leaves a callback out simply doesn't get that service) and keeps
// every text answer inside the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

inline constexpr std::size_t kQueryBufferSize = 256;

void GamePrint(GameContext* context, const char* text, int flags);
void GameExec(GameContext* context, const char* name, const char* arguments);
// The two ways out of the client: a packet to the game's server and a datagram to an address.
// Each adds one to sent, whether or not the game provides the function, so that the frame loop
// can end its drain of the event queue after five sends (SchedulerState::sentThisDrain).
void GameSendPacket(GameContext* context, std::int32_t& sent, std::int32_t length, const void* bytes);
void GameSendTo(GameContext* context, std::int32_t& sent, const char* address, std::int32_t port, std::int32_t length,
                const void* bytes);

// QueryValue with code into buffer[kQueryBufferSize], which holds the question on input (for
// QV_QUERY_CVAR the cvar name). The answer is NUL-terminated within the buffer afterwards; without a
// QueryValue the buffer is emptied and the result is -1.
std::intptr_t GameQuery(GameContext* context, std::int32_t code, char* buffer);

// The value of the game's cvar name (QV_QUERY_CVAR), empty when it does not exist.
// REQUIRES: value has room for kQueryBufferSize bytes.
void GameCvar(GameContext* context, const char* name, char* value);

}  // namespace qv
