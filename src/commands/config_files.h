// The configuration files: the default configuration of start-up and enabling, qv_Load with its
// nesting rule, qv_WriteCfg and "qvsys.cfg".
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

void LoadDefaultConfig(Client& client, GameContext* context);
void LoadConfig(Client& client, GameContext* context, const char* name, std::int32_t depth, bool reportMissing);

}  // namespace qv
