// Following the game from server to server, on every frame once the client has started: the
// game's version, read and shown once, and the server address the game reports. A new address
// resets what every component holds for a server, ends a running installation, and either says
// that the client is not connected or announces the player's guid to the new server.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

void TrackConnection(Client& client, GameContext* context, std::uint32_t now);

}  // namespace qv
