// The versions a server's hello requires when they are not the ones this client runs: the agent
// first, then the client, each installed from a file the master list publishes or asked of the
// server ('E', 'F'); the installation runs in steps over the working frames, and what follows its
// end (the load, the requests, distress) is done here too.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;
class WorkBudget;

// The hello asked for versions this client does not run: install them, or ask for them. A hello
// that wants what is being installed lets it run; one that wants something else ends it and
// starts anew. A file transfer fresher than 20 s goes first.
void InstallRequiredVersions(Client& client, GameContext* context, std::uint32_t now);
// Takes steps of a running installation while the frame's budget lasts; when it ends, the hello's
// steps that wait for it follow (the load, the 'E'/'F' requests, distress, the client version).
void AdvanceInstallation(Client& client, GameContext* context, WorkBudget& budget);
// A server change or leaving the server ends a running installation (its files not made).
void DropInstallation(Client& client);

}  // namespace qv
