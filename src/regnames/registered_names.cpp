#include "regnames/registered_names.h"

#include "host/client.h"

namespace qv {

// Registered names are not built yet: this is the call site's hook.
void ReloadRegNamesForServer(Client&, GameContext*) {}

}  // namespace qv
