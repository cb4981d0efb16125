#include "commands/dispatcher.h"

#include <cstring>

#include "commands/command_table.h"
#include "console/console.h"
#include "host/client.h"
#include "host/game_calls.h"
#include "host/lifecycle.h"
#include "support/arg_vector.h"
#include "support/text_utils.h"

namespace qv {

int DispatchCommand(Client& client, GameContext* context, std::int32_t length, char* line, std::int32_t depth) {
  if (line == nullptr || line[0] == '\0') return 1;
  if (char* comment = std::strstr(line, "//")) *comment = '\0';
  TrimText(line, " \t");
  ArgVector args(static_cast<const char*>(line));
  if (args.ArgIs(kCommands[kCmdEnable].name, 0, false) != 0) {
    const bool wasEnabled = client.life.enabled;
    GameExec(context, "set_cl_quorvex", "1");
    client.life.enabled = true;
    if (wasEnabled) PrintVersion(client, context);
    return 1;
  }
  if (!client.life.enabled) {
    ConsoleMessage(client, context, 0, "Quorvex Client is currently Disabled");
    return 1;
  }
  if (args.ArgIs(kCommands[kCmdDisable].name, 0, false) != 0) {
    Disable(client, context);
    return 1;
  }
  if (args.ArgIs(kCommands[kCmdVer].name, 0, false) != 0) {
    PrintVersion(client, context);
    return 1;
  }
  ConsoleMessage(client, context, 0, "Unknown Command/Setting: %s", line);
  (void)length;
  (void)depth;
  return 1;
}

}  // namespace qv
