// The player's registered names. Entry points of connection tracking and the console.
#pragma once

#include "quorvex/game_context.h"

namespace qv {

struct Client;

// Server change: reload from the qv_RegNameFn file, then take over a legacy "regname1.dat".
void ReloadRegNamesForServer(Client& client, GameContext* context);

}  // namespace qv
