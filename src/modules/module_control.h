// The server's hello ('C') and the control of the agent module: versions, the assigned identity,
// the authorization numbers and the AuthToken, the banner and the old-version notice; loading,
// querying, starting and unloading qvag.dll, and its commands ('N').
#pragma once

#include <cstdint>

#include "modules/module_container.h"
#include "net/server_message.h"
#include "quorvex/game_context.h"
#include "support/fixed_text.h"

namespace qv {

struct Client;
class WorkBudget;

struct ModuleState {
  std::int32_t agentVersion = 0;    // of the loaded agent; 0 or less when none is known
  std::int32_t serverKind = 0;
  std::int32_t serverBuild = 0;
  std::int32_t requiredClient = 0;
  std::int32_t requiredAgent = 0;
  FixedText<33> assignedGuid;       // empty until a hello; "?" when a hello assigns none
  bool guidAnnounced = false;
  bool autoexecDone = false;        // the first hello of the process has been handled
  std::int32_t lastServerId = 0;
  std::uint32_t lastBanner = 0;     // 0: never
  std::uint32_t lastDistress = 0;
  std::int32_t distressCount = 0;
  bool agentPrimed = false;         // the first command since the load has been given
  // Once an agent has been installed, qvag.dll is loaded only while it is still that module.
  bool agentInstalled = false;
  ModuleDigests installedAgent;
  // The key every module must be signed by before it loads (none: no signature is asked for), and
  // the signature of the installed agent, checked again before each later load of qvag.dll.
  PublisherKey publisherKey;
  std::int32_t installedAgentVersion = 0;
  ModuleSignature installedSignature;

  // A server change: the next hello prints the assigned identity and its banner again. Leaving
  // every server (connected false) also lets QV_AUTOEXEC run once more on the next one.
  void ResetForServer(bool connected) {
    guidAnnounced = false;
    lastBanner = 0;
    if (!connected) autoexecDone = false;
  }
};

void HandleServerHello(Client& client, GameContext* context, const ServerMessage& message);
void HandleAgentCommand(Client& client, GameContext* context, const ServerMessage& message);

// Loads <clientDirectory>qvag.dll into GameContext.agentModule when no agent is loaded. Not while
// an agent is being installed, except by the installation itself once it has checked the file
// (verified: the file is not read again).
void LoadAgent(Client& client, GameContext* context, bool verified = false);
// Takes steps of a running installation while the frame's budget lasts; when it ends, the hello's
// steps that wait for it follow (the load, the 'E'/'F' requests, distress, the client version).
void AdvanceInstallation(Client& client, GameContext* context, WorkBudget& budget);
// A server change or leaving the server ends a running installation (its files not made).
void DropInstallation(Client& client);
// Makes sure the agent is loaded and its version known (code 77); with start, also starts it
// (code 1, whose result is taken as the version).
void AgentRefresh(Client& client, GameContext* context, bool start);
void UnloadAgent(Client& client, GameContext* context);
// The client cannot get into an authorized state: counted; from the fifth report on also told to
// the server ('P' and the text, cut to 1000 characters); and a master request to every master
// that may be contacted.
void ReportDistress(Client& client, GameContext* context, const char* text);

inline constexpr std::int32_t kAgentUnloadCode = 78;  // 'N' code that unloads the agent

}  // namespace qv
