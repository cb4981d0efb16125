// DispatchCommand: runs one console or configuration line: qv_ypg_ lines forwarded to the server,
// the player's commands, the upper-case keywords and the settings, in that order.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

struct DispatcherState {
  std::uint32_t windowStart = 0;  // qv_ypg_ forwarding: two lines per two seconds
  std::int32_t forwardedInWindow = 0;
};

// line is writable and may be changed in place; depth is the configuration nesting depth (0 for
// lines from the event queue). Always 1: a command is never put back.
int DispatchCommand(Client& client, GameContext* context, std::int32_t length, char* line, std::int32_t depth);

}  // namespace qv
