#include "modules/required_versions.h"

#include "console/console.h"
#include "game/work_budget.h"
#include "host/client.h"
#include "modules/agent_module.h"
#include "modules/distress.h"
#include "modules/file_transfer.h"
#include "modules/module_install.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "support/fixed_text.h"
#include "support/ticks.h"

namespace qv {

namespace {

constexpr std::uint32_t kTransferPriority = 20000;  // a transfer this fresh holds off installing

void SendVersionRequest(Client& client, GameContext* context, char letter, std::int32_t required, std::int32_t held) {
  FixedText<48> request;
  request.Format("%c%c %d %d", letter, kPlatformLetter, required, held);
  SendTextToServer(client, context, request.c_str());
}

// What the hello would install first: the agent when it differs, else the client when it differs;
// kind 0 for nothing.
void WantedInstallation(const ModuleState& m, char* kind, std::int32_t* version) {
  *kind = 0;
  *version = 0;
  if (m.requiredAgent != m.agentVersion && m.requiredAgent > 0) {
    *kind = kAgentKind;
    *version = m.requiredAgent;
  } else if (m.requiredClient != kClientVersion && m.requiredClient > 0) {
    *kind = kClientKind;
    *version = m.requiredClient;
  }
}

void ClientInstalled(Client& client, GameContext* context, int r) {
  ModuleState& m = client.modules;
  if (r < 0) {
    InstallationDistress(client, context, client.platform.TickCount(),
                         "QV Client in Distress - Cannot Authenticate with QV Server (C%d)", m.requiredClient,
                         "Error loading qvcl");
  }
  if (r == 0 && context->newClientPending == 0)
    SendVersionRequest(client, context, 'F', m.requiredClient, kClientVersion);
}

void InstallRequiredClient(Client& client, GameContext* context) {
  ModuleState& m = client.modules;
  if (m.requiredClient == kClientVersion || m.requiredClient <= 0) return;
  const int r = BeginInstallClient(client, client.install, m.requiredClient, false);
  if (r != kInstallStarted) ClientInstalled(client, context, r);
}

void AgentInstalled(Client& client, GameContext* context, int r) {
  ModuleState& m = client.modules;
  if (r < 0) {
    InstallationDistress(client, context, client.platform.TickCount(),
                         "QV Client in Distress - Cannot Authenticate with QV Server (A%d)", m.requiredAgent,
                         "Error loading qvag");
  }
  if (r == 0) {
    SendVersionRequest(client, context, 'E', m.requiredAgent, m.agentVersion);
    return;  // the client version waits for a later hello
  }
  InstallRequiredClient(client, context);
}

}  // namespace

void InstallRequiredVersions(Client& client, GameContext* context, std::uint32_t now) {
  ModuleState& m = client.modules;
  FileTransfer& transfer = client.transfer;
  if (transfer.buffer != nullptr) {
    if (Elapsed(now, transfer.lastChunkTime) < kTransferPriority) return;  // the transfer goes first
    transfer.Reset();                                                      // stalled: abandoned
  }
  m.lastServerId = 0;

  char kind = 0;
  std::int32_t version = 0;
  WantedInstallation(m, &kind, &version);
  if (client.install.Active()) {
    if (client.install.Kind() == kind && client.install.Version() == version) return;  // under way
    client.install.Abandon();
  }

  if (kind == kAgentKind) {
    UnloadAgent(client, context);
    const FixedText<300> agentPath(HomeFile(client, kAgentFileName));
    client.platform.MakeWritable(agentPath.c_str());
    client.platform.RemoveFile(agentPath.c_str());
    m.agentVersion = 0;
    if (client.platform.FileExists(agentPath.c_str())) {
      ConsoleMessage(client, context, 0, "ERROR: Cannot remove qvag%s after unloading", ".dll");
    }
    const int r = BeginInstallAgent(client, context, client.install, m.requiredAgent, false);
    if (r != kInstallStarted) AgentInstalled(client, context, r);
    return;
  }
  InstallRequiredClient(client, context);
}

void AdvanceInstallation(Client& client, GameContext* context, WorkBudget& budget) {
  InstallJob& job = client.install;
  if (!job.Active()) return;
  // A step first, whatever the frame's budget has left, so that the installation never stalls.
  budget.BeginJob();
  do {
    if (job.Step(client, context) == InstallJob::kDone) {
      if (job.Kind() == kAgentKind) {
        AgentInstalled(client, context, job.Result());
      } else {
        ClientInstalled(client, context, job.Result());
      }
      return;
    }
  } while (budget.TimeLeft());
}

void DropInstallation(Client& client) { client.install.Abandon(); }

}  // namespace qv
