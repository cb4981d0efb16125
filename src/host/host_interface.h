// The entry functions behind the two exports: HandleEvent is cb (events and questions), RunFrame
// (frame_scheduler.h) is ca. Also the AuthToken derivation and command-name completion.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

std::intptr_t HandleEvent(Client& client, GameContext* context, std::int32_t code, std::int32_t length, char* data,
                          std::int32_t retries);

// Derives the AuthToken from the base text and four numbers; returns it.
const char* DeriveAuthToken(Client& client, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4);

// Completes text (writable, with room for the longest name and a space) from the command and
// player setting names, or lists the candidates.
void CompleteName(Client& client, GameContext* context, char* text);

}  // namespace qv
