// What the client keeps about the server's hello and its modules: the versions the server runs
// and requires, the identity it assigned, the banner's and distress's timing, and the agent the
// client loaded or installed. The hello, the agent's loading and commands, distress and the
// installation of required versions each read and write their part of it.
#pragma once

#include <cstdint>

#include "modules/module_container.h"
#include "support/fixed_text.h"

namespace qv {

struct ModuleState {
  std::int32_t agentVersion = 0;  // of the loaded agent; 0 or less when none is known
  std::int32_t serverKind = 0;
  std::int32_t serverBuild = 0;
  std::int32_t requiredClient = 0;
  std::int32_t requiredAgent = 0;
  FixedText<33> assignedGuid;  // empty until a hello; "?" when a hello assigns none
  bool guidAnnounced = false;
  bool autoexecDone = false;  // the first hello of the process has been handled
  std::int32_t lastServerId = 0;
  std::uint32_t lastBanner = 0;  // 0: never
  std::uint32_t lastDistress = 0;
  std::int32_t distressCount = 0;
  bool agentPrimed = false;  // the first command since the load has been given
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

}  // namespace qv
