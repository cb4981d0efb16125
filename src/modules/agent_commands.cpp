#include "modules/agent_commands.h"

#include "console/console.h"
#include "host/client.h"
#include "modules/agent_module.h"
#include "modules/distress.h"
#include "scans/integrity_scans.h"
#include "support/arg_vector.h"
#include "support/fixed_text.h"
#include "support/text_utils.h"

namespace qv {

void HandleAgentCommand(Client& client, GameContext* context, const ServerMessage& message) {
  LoadAgent(client, context);
  if (context->agentModule == nullptr) {
    ConsoleMessage(client, context, 0, "ERROR loading qvag%s %s", ".dll", "(A)");
    ReportDistress(client, context, "Cannot load qvag");
    return;
  }
  if (message.body == nullptr || message.length < 0) return;
  ArgVector args(message.body, true);
  const auto code = static_cast<std::int32_t>(ParseNumber(args.Arg(0)));
  if (code == kAgentUnloadCode) {
    UnloadAgent(client, context);
    return;
  }
  QvAgentEntryFn a = AgentExport(client, context);
  if (a == nullptr) {
    ConsoleMessage(client, context, 0, "ERROR loading qvag%s %s", ".dll", "(B)");
    ReportDistress(client, context, "Corrupt qvag");
    return;
  }
  ScanBeforeAgentCommand(client, context, !client.modules.agentPrimed);
  client.modules.agentPrimed = true;
  // Argument 1 runs to the end of the body: the command's whole text after its code.
  char* text = const_cast<char*>(args.Arg(1));
  args.Restore();
  char empty[1] = "";
  const std::intptr_t result = a(context, code, 0, text != nullptr ? text : empty);
  ScanAfterAgentCommand(client, context);
  if (result != 0) {
    // The agent's text, as much of it as a report carries.
    const FixedText<kDistressTextMax + 1> error(reinterpret_cast<const char*>(result));
    ConsoleMessage(client, context, 0, "ERROR: %s", error.c_str());
    ReportDistress(client, context, error.c_str());
  }
}

}  // namespace qv
