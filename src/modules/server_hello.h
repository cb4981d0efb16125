// The server's hello ('C'): the server's kind, build and required versions, the authorization
// numbers and the identity it assigns, the banner and the old-version notice, the configured
// autoexec on the first hello; when the versions are this client's, the AuthToken and the
// acknowledgement, otherwise the required versions' installation.
#pragma once

#include "net/server_message.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;

void HandleServerHello(Client& client, GameContext* context, const ServerMessage& message);

}  // namespace qv
