// Tab completion of the client's names at the game's console: the player's commands and the
// player's settings, walked in the order of their tables.
#pragma once

#include "quorvex/game_context.h"

namespace qv {

struct Client;

// Completes text (writable, with room for the longest name and a space) from the command and
// player setting names, or lists the candidates.
void CompleteName(Client& client, GameContext* context, char* text);

}  // namespace qv
