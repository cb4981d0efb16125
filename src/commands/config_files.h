// The configuration files: the default configuration of start-up and enabling, qv_Load with its
// nesting rule, qv_WriteCfg ("qvcl.cfg", "qvcllog.cfg" or a named file) and "qvsys.cfg".
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;

void LoadDefaultConfig(Client& client, GameContext* context);
// depth: the nesting depth of the file's lines; a depth above 4 is refused.
void LoadConfig(Client& client, GameContext* context, const char* name, std::int32_t depth, bool reportMissing);
// argument: the rest of the qv_WriteCfg line (may be changed in place, trimmed).
void WriteConfig(Client& client, GameContext* context, char* argument);
// After a QV_SYSTEM line: refuses a change while connected, then rewrites "qvsys.cfg".
void SystemSettingTaken(Client& client, GameContext* context, std::int32_t previousValue);

}  // namespace qv
