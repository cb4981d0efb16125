// The entry functions behind the two exports: HandleEvent is cb (events and questions), RunFrame
// (frame_scheduler.h) is ca.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

std::intptr_t HandleEvent(Client& client, GameContext* context, std::int32_t code, std::int32_t length, char* data,
                          std::int32_t retries);

}  // namespace qv
