#include "modules/file_transfer.h"

#include "host/client.h"

namespace qv {

// File transfers are not built yet: these are the dispatcher's hooks.
void HandleTransferStart(Client&, GameContext*, std::int32_t, char*) {}
void HandleTransferChunk(Client&, GameContext*, std::int32_t, char*) {}

}  // namespace qv
