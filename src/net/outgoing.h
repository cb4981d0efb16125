// SendToServer: frames one message for the anti-cheat server, "QV_P" with the PacketKey or, while
// an AuthToken is in force, "QV_E" with a check value and the message scrambled by the token, and
// hands it to the game's SendPacket. Every frame counts towards the drain's packet limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

// Messages over 1100 bytes are cut. Messages that start with 'J' always travel plain.
void SendToServer(Client& client, GameContext* context, std::size_t length, const void* message);

// A text message with its terminating NUL.
void SendTextToServer(Client& client, GameContext* context, const char* text);

// Builds the frame into frame[kFrameBuffer] and returns its length (the part of SendToServer that
// has no side effect).
std::size_t BuildFrame(const char* authToken, std::uint32_t packetKey, std::size_t length, const void* message,
                       std::uint8_t* frame);

}  // namespace qv
