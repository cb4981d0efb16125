#include "commands/dispatcher.h"

#include <cstring>

#include "commands/command_table.h"
#include "commands/setting_lines.h"
#include "console/console.h"
#include "host/client.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "support/arg_vector.h"
#include "support/fixed_text.h"
#include "support/text_utils.h"
#include "support/ticks.h"

namespace qv {

namespace {

constexpr std::uint32_t kForwardWindow = 2000;
constexpr std::int32_t kForwardsPerWindow = 2;

// qv_ypg_ lines go to the server as they came: two per two seconds, the rest dropped.
void ForwardLine(Client& client, GameContext* context, const char* line) {
  DispatcherState& d = client.dispatcher;
  const std::uint32_t now = client.platform.TickCount();
  if (Elapsed(now, d.windowStart) >= kForwardWindow) {
    d.windowStart = now;
    d.forwardedInWindow = 0;
  } else if (d.forwardedInWindow >= kForwardsPerWindow) {
    return;
  }
  // 'A' and at most 1099 characters of the line, with the NUL one frame's message.
  FixedText<kMaxMessage> request("A");
  request.Append(line);
  SendToServer(client, context, request.Length() + 1, request.c_str());
  ++d.forwardedInWindow;
}

}  // namespace

int DispatchCommand(Client& client, GameContext* context, std::int32_t length, char* line, std::int32_t depth) {
  if (line == nullptr || line[0] == '\0') return 1;
  if (client.life.enabled && EqualNoCaseN(line, "qv_ypg_", 7)) {
    ForwardLine(client, context, line);
    return 1;
  }
  if (char* comment = std::strstr(line, "//")) *comment = '\0';
  TrimText(line, " \t");

  ArgVector args(static_cast<const char*>(line));
  // Argument 1 runs to the end of the line; the dispatcher's own line is writable.
  char empty[1] = {'\0'};
  char* argument = args.Arg(1) != nullptr ? const_cast<char*>(args.Arg(1)) : empty;
  const CommandLine command{line, length, argument, depth, client.platform.TickCount()};

  const CommandDef* row = FindCommand(args);
  if (row != nullptr && row->runs == Runs::kAlways) {
    row->run(client, context, command);
    return 1;
  }
  if (!client.life.enabled) {
    ConsoleMessage(client, context, 0, "Quorvex Client is currently Disabled");
    return 1;
  }
  if (row != nullptr) {
    row->run(client, context, command);
  } else if (TakeSettingLine(client, context, line) == 0) {
    ConsoleMessage(client, context, 0, "Unknown Command/Setting: %s", line);
  }
  return 1;
}

}  // namespace qv
