// Announce: the notice printer. A notice prints at level 1 with the notice prefix standing in for
// the player's message prefix; a broadcast notice also goes to the game's extension command so
// that other players see it. Called by the cvar rules and by the server hello.
#pragma once

#include "quorvex/game_context.h"
#include "support/scrambled_text.h"

namespace qv {

struct Client;

// The name under which the game's ExtCommand runs a command text (the notice broadcast and the
// server hello's auto-exec request).
inline constexpr auto kExtCommandName = QV_SCRAMBLED("cmd");

// Prints text as a notice. With broadcast, and only when the game provided its extension with an
// ExtCommand, also runs "say <notice prefix>: <text>" through it. messagePrefix is the same
// afterwards as before.
void Announce(Client& client, GameContext* context, const char* text, bool broadcast);

}  // namespace qv
