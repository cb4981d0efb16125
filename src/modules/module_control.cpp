#include "modules/module_control.h"

#include <cstring>

#include "console/announce.h"
#include "console/console.h"
#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "host/lifecycle.h"
#include "host/work_budget.h"
#include "modules/file_transfer.h"
#include "modules/module_install.h"
#include "net/master_link.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "scans/integrity_scans.h"
#include "support/arg_vector.h"
#include "support/scrambled_text.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr auto kAcknowledgementFormat = QV_SCRAMBLED("%c%c AUTH");
constexpr auto kBannerFormat = QV_SCRAMBLED("QV Server %c v%d.%03d (A%d C%d.%03d)");
constexpr std::uint32_t kBannerSpacing = 120000;
constexpr std::uint32_t kTransferPriority = 20000;  // a transfer this fresh holds off installing
constexpr std::uint32_t kDistressSpacing = 30000;
constexpr std::size_t kDistressTextMax = 1000;
constexpr std::int32_t kDistressToServerFrom = 5;   // reports before the server hears of them
constexpr char kAgentFile[] = "qvag.dll";

using AgentEntry = QvAgentEntryFn;

// Looked up again for each use instead of being kept, so no entry pointer survives UnloadAgent.
// Callers must expect null.
AgentEntry AgentExport(Client& client, GameContext* context) {
  if (context->agentModule == nullptr) return nullptr;
  return reinterpret_cast<AgentEntry>(client.platform.LibrarySymbol(context->agentModule, "a"));
}

std::int32_t NumericArg(const ArgVector& args, int i) { return static_cast<std::int32_t>(ParseNumber(args.Arg(i))); }

// Makes a single attempt: the flag is set even when there was no command to run or no extension to
// run it.
void RunAutoexec(Client& client, GameContext* context) {
  if (!client.modules.autoexecDone && !client.settings.autoExec.Empty() && client.life.extension != nullptr &&
      client.life.extension->ExtCommand != nullptr) {
    PlainText name(kExtCommandName);
    FixedText<64> command;
    command.Format("exec %s", client.settings.autoExec.c_str());
    client.life.extension->ExtCommand(name.c_str(), command.c_str());
  }
  client.modules.autoexecDone = true;
}

// Names only what the server wants older than what runs here: a required client of 1004 is shown
// as "C1.004" when this client is newer. The hello calls this before it refreshes the agent, so
// while the agent version is still 0 the agent part is left out.
void AnnounceOldServer(Client& client, GameContext* context) {
  const ModuleState& m = client.modules;
  FixedText<64> suffix;
  if (m.requiredClient > 0 && m.requiredClient < kClientVersion) {
    suffix.AppendFormat("C%d.%03d ", m.requiredClient / 1000, m.requiredClient % 1000);
  }
  if (m.requiredAgent > 0 && m.requiredAgent < m.agentVersion) suffix.AppendFormat("A%d", m.requiredAgent);
  if (suffix.Empty()) return;
  FixedText<128> notice("^7Quorvex Reports QV Server Running Old Version ");
  notice.Append(suffix.c_str());
  Announce(client, context, notice.c_str(), true);
}

// Distress after a failed installation: counted every time, shown from the second report on, and
// at most once per 30 s together with the report itself.
void InstallationDistress(Client& client, GameContext* context, std::uint32_t now, const char* format,
                          std::int32_t version, const char* report) {
  ModuleState& m = client.modules;
  if (client.settings.security == 0 || client.settings.lan == 1) return;
  // A zero lastDistress means no report yet, so the first goes out at once. A call dropped here
  // does not reach ReportDistress and so is not counted.
  if (m.lastDistress != 0 && Elapsed(now, m.lastDistress) <= kDistressSpacing) return;
  // Tested before ReportDistress raises the count, which is what keeps the first failure off the
  // console.
  if (m.distressCount != 0) ConsoleMessage(client, context, 0, format, version);
  m.lastDistress = now;
  ReportDistress(client, context, report);
}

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
  // The test is for a different version, not a newer one, so an older required version is wanted
  // as well. A required version of 0 or less asks for nothing.
  if (m.requiredAgent != m.agentVersion && m.requiredAgent > 0) {
    *kind = kAgentKind;
    *version = m.requiredAgent;
  } else if (m.requiredClient != kClientVersion && m.requiredClient > 0) {
    *kind = kClientKind;
    *version = m.requiredClient;
  }
}

// Takes the final result of a client installation, whether it came at once or after many steps.
// Below 0 is a failure and is reported; 0 makes the client ask the server for the version, unless
// a new client is already pending; above 0 needs nothing more.
void ClientInstalled(Client& client, GameContext* context, int r) {
  ModuleState& m = client.modules;
  if (r < 0) {
    InstallationDistress(client, context, client.platform.TickCount(),
                         "QV Client in Distress - Cannot Authenticate with QV Server (C%d)", m.requiredClient,
                         "Error loading qvcl");
  }
  if (r == 0 && context->newClientPending == 0) SendVersionRequest(client, context, 'F', m.requiredClient, kClientVersion);
}

void InstallRequiredClient(Client& client, GameContext* context) {
  ModuleState& m = client.modules;
  if (m.requiredClient == kClientVersion || m.requiredClient <= 0) return;
  // Anything but kInstallStarted is already the final result, and no later step will deliver it,
  // so it is handled here.
  const int r = BeginInstallClient(client, client.install, m.requiredClient, false);
  if (r != kInstallStarted) ClientInstalled(client, context, r);
}

// A failed agent is reported but does not hold the client back: both failure and success go on to
// the client's version. Only a result of 0, where the agent is requested from the server, ends the
// sequence early.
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

// The hello asked for versions this client does not run: install them, or ask for them. The
// installation runs in steps over the following frames (AdvanceInstallation); a hello that wants
// what is being installed lets it run, one that wants something else ends it and starts anew.
void InstallRequiredVersions(Client& client, GameContext* context, std::uint32_t now) {
  ModuleState& m = client.modules;
  FileTransfer& transfer = client.transfer;
  // An open buffer marks a running transfer. One whose last chunk came 5 seconds ago makes the
  // installation wait for a later hello; after 20 seconds of silence it is dropped.
  if (transfer.buffer != nullptr) {
    if (Elapsed(now, transfer.lastChunkTime) < kTransferPriority) return;  // the transfer goes first
    transfer.Reset();  // stalled: abandoned
  }
  // Makes the next hello with a nonzero id count as a new server's, so that the old authentication
  // token is cleared then.
  m.lastServerId = 0;

  char kind = 0;
  std::int32_t version = 0;
  WantedInstallation(m, &kind, &version);
  // Hellos can arrive while the job is still stepping; restarting it for the same kind and version
  // would throw its progress away.
  if (client.install.Active()) {
    if (client.install.Kind() == kind && client.install.Version() == version) return;  // under way
    client.install.Abandon();
  }

  if (kind == kAgentKind) {
    // The agent must be unloaded before its file is removed, since Windows does not delete a
    // library that is in use.
    UnloadAgent(client, context);
    const FixedText<300> agentPath(HomeFile(client, kAgentFile));
    client.platform.MakeWritable(agentPath.c_str());
    client.platform.RemoveFile(agentPath.c_str());
    // Nothing is installed from here on. The required version still differs from 0, so later
    // hellos go on wanting the same agent and find this job under way.
    m.agentVersion = 0;
    // A file that stays is only reported; the installation is tried all the same.
    if (client.platform.FileExists(agentPath.c_str())) {
      ConsoleMessage(client, context, 0, "ERROR: Cannot remove qvag%s after unloading", ".dll");
    }
    const int r = BeginInstallAgent(client, context, client.install, m.requiredAgent, false);
    if (r != kInstallStarted) AgentInstalled(client, context, r);
    return;
  }
  InstallRequiredClient(client, context);
}

}  // namespace

void LoadAgent(Client& client, GameContext* context, bool verified) {
  if (context->agentModule != nullptr) return;
  // qvag.dll is not loaded while an installation may be replacing it.
  if (!verified && client.install.Active() && client.install.Kind() == kAgentKind) return;
  if (context->clientDirectory[0] == '\0') ComputeClientDirectory(client, context);
  FixedText<300> path(context->clientDirectory);
  path.Append(kAgentFile);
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
  if (!verified && m.agentInstalled && !FileMatchesModule(client.platform, path.c_str(), m.installedAgent, &installed)) {
    context->agentModule = nullptr;
    return;
  }
  context->agentModule = client.platform.LoadLibrary(path.c_str());
}

void AdvanceInstallation(Client& client, GameContext* context, WorkBudget& budget) {
  InstallJob& job = client.install;
  if (!job.Active()) return;
  // A step first, whatever the frame's budget has left, so that the installation never stalls.
  budget.BeginJob();
  // TimeLeft adds the longest step so far to the time already spent. With a budget of 1000
  // microseconds and a longest step of 300, the loop goes on at 650 (950 in total) and stops at
  // 750 (1050).
  do {
    if (job.Step(client, context) == InstallJob::kDone) {
      if (job.Kind() == kAgentKind) {
        // This call may start the client's installation in the same job object, so kind and result
        // have to be read before it. The return below leaves that new job's steps to a later pass.
        AgentInstalled(client, context, job.Result());
      } else {
        ClientInstalled(client, context, job.Result());
      }
      return;
    }
  } while (budget.TimeLeft());
}

void DropInstallation(Client& client) { client.install.Abandon(); }

// Clearing the handle makes a second call harmless and lets LoadAgent load again.
void UnloadAgent(Client& client, GameContext* context) {
  if (context->agentModule != nullptr) client.platform.FreeLibrary(context->agentModule);
  context->agentModule = nullptr;
  client.modules.agentPrimed = false;
}

// Stores what the agent's export returns as the agent version. The first call is made only while
// no version is known and loads the agent if need be; the second is made on request and replaces
// the value. Without a usable export the version stays as it was.
void AgentRefresh(Client& client, GameContext* context, bool start) {
  if (client.modules.agentVersion < 1) {
    LoadAgent(client, context);
    if (AgentEntry a = AgentExport(client, context)) client.modules.agentVersion = static_cast<std::int32_t>(a(context, 77, 0, nullptr));
  }
  if (start) {
    if (AgentEntry a = AgentExport(client, context)) client.modules.agentVersion = static_cast<std::int32_t>(a(context, 1, 0, nullptr));
  }
}

void HandleServerHello(Client& client, GameContext* context, const ServerMessage& message) {
  ModuleState& m = client.modules;
  const char* body = message.body;
  const std::uint32_t now = client.platform.TickCount();
  RunAutoexec(client, context);

  ArgVector args(body);
  m.serverKind = body != nullptr ? static_cast<std::int32_t>(static_cast<signed char>(body[0])) : 0;
  m.serverBuild = NumericArg(args, 1);
  m.requiredClient = NumericArg(args, 2);
  m.requiredAgent = NumericArg(args, 3);
  for (int i = 0; i < 4; ++i) context->authNumbers[i] = NumericArg(args, 4 + i);

  char guid[33];
  args.CopyArg(guid, sizeof guid, 8, 32);
  if (guid[0] == '\0') {
    m.assignedGuid.Set("?");
  } else {
    m.assignedGuid.Set(guid);
    if (!m.guidAnnounced) {
      ConsoleMessage(client, context, 0, "QV Server assigned guid = %s", m.assignedGuid.c_str());
      m.guidAnnounced = true;
    }
  }

  AnnounceOldServer(client, context);

  if (context->authNumbers[0] != m.lastServerId) {
    if (m.lastBanner == 0 || Elapsed(now, m.lastBanner) > kBannerSpacing) {
      PlainText format(kBannerFormat);
      ConsoleMessage(client, context, 0, format.c_str(), m.serverKind, m.serverBuild / 1000, m.serverBuild % 1000,
                     m.requiredAgent, m.requiredClient / 1000, m.requiredClient % 1000);
      m.lastBanner = now;
    }
    m.lastServerId = context->authNumbers[0];
    client.link.authToken.Clear();
  }

  if (m.agentVersion < 1) AgentRefresh(client, context, false);

  if (m.requiredClient == kClientVersion && m.requiredAgent == m.agentVersion) {
    const std::int32_t* n = context->authNumbers;
    DeriveAuthToken(client, static_cast<std::uint32_t>(n[0]), static_cast<std::uint32_t>(n[1]),
                    static_cast<std::uint32_t>(n[2]), static_cast<std::uint32_t>(n[3]));
    PlainText format(kAcknowledgementFormat);
    FixedText<16> acknowledgement;
    acknowledgement.Format(format.c_str(), 'D', kPlatformLetter);
    SendTextToServer(client, context, acknowledgement.c_str());
    m.distressCount = 0;
    client.install.Abandon();  // nothing is wanted any more
    return;
  }
  InstallRequiredVersions(client, context, now);
}

void ReportDistress(Client& client, GameContext* context, const char* text) {
  FixedText<kDistressTextMax + 1> cut(text);
  ModuleState& m = client.modules;
  ++m.distressCount;
  if (m.distressCount >= kDistressToServerFrom) {
    FixedText<kDistressTextMax + 2> message("P");
    message.Append(cut.c_str());
    SendTextToServer(client, context, message.c_str());
  }
  RequestFromEveryMaster(client, context);
}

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
  AgentEntry a = AgentExport(client, context);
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
