#include "modules/agent_module.h"

#include "host/client.h"
#include "modules/module_check.h"
#include "support/fixed_text.h"

namespace qv {

QvAgentEntryFn AgentExport(Client& client, GameContext* context) {
  if (context->agentModule == nullptr) return nullptr;
  return reinterpret_cast<QvAgentEntryFn>(client.platform.LibrarySymbol(context->agentModule, "a"));
}

void LoadAgent(Client& client, GameContext* context, bool verified) {
  if (context->agentModule != nullptr) return;
  // qvag.dll is not loaded while an installation may be replacing it.
  if (!verified && client.install.Active() && client.install.Kind() == kAgentKind) return;
  if (context->clientDirectory[0] == '\0') ComputeClientDirectory(client, context);
  FixedText<300> path(context->clientDirectory);
  path.Append(kAgentFileName);
  client.modules.agentPrimed = false;
  // qvag.dll as the player installed it loads as it is; once the client has installed an agent,
  // only while the file is still exactly that module.
  const ModuleState& m = client.modules;
  SignedFile installed;
  installed.key = m.publisherKey;
  installed.kind = kAgentKind;
  installed.version = m.installedAgentVersion;
  installed.present = true;
  installed.signature = m.installedSignature;
  if (!verified && m.agentInstalled &&
      !FileMatchesModule(client.platform, path.c_str(), m.installedAgent, &installed)) {
    context->agentModule = nullptr;
    return;
  }
  context->agentModule = client.platform.LoadLibrary(path.c_str());
}

void UnloadAgent(Client& client, GameContext* context) {
  if (context->agentModule != nullptr) client.platform.FreeLibrary(context->agentModule);
  context->agentModule = nullptr;
  client.modules.agentPrimed = false;
}

void AgentRefresh(Client& client, GameContext* context, bool start) {
  if (client.modules.agentVersion < 1) {
    LoadAgent(client, context);
    if (QvAgentEntryFn a = AgentExport(client, context))
      client.modules.agentVersion = static_cast<std::int32_t>(a(context, QV_AGENT_VERSION, 0, nullptr));
  }
  if (start) {
    if (QvAgentEntryFn a = AgentExport(client, context))
      client.modules.agentVersion = static_cast<std::int32_t>(a(context, QV_AGENT_START, 0, nullptr));
  }
}

}  // namespace qv
