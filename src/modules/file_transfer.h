// File transfers from the server ('G' starts one, 'H' carries a chunk) into the "htm" folder.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

void HandleTransferStart(Client& client, GameContext* context, std::int32_t length, char* body);
void HandleTransferChunk(Client& client, GameContext* context, std::int32_t length, char* body);

}  // namespace qv
