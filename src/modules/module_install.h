// Installation of new agent and client versions. A version is installed from its module file in
// "dll" (made from its container in "htm" when needed) and only when the master list publishes it:
// no file is loaded as code unless its size and both digests match the master list's record of
// that kind and version. An agent goes to qvag.dll and is loaded; a client goes to qvclnew.dll and
// the game is told (newClientPending) to swap it in. Called by the hello handler.
#pragma once

#include <cstdint>

#include "modules/module_container.h"
#include "quorvex/game_context.h"
#include "support/fixed_text.h"

namespace qv {

struct Client;
class Platform;

inline constexpr char kAgentKind = 'A';
inline constexpr char kClientKind = 'C';

using ModulePath = FixedText<512>;

// Client files of a kind and version, relative to the client directory: "htm\wa000123.htm",
// "dll\wa000123.dll", "htm\wc001035.htm", "dll\wc001035.dll".
ModulePath ContainerFileName(char kind, std::int32_t version);
ModulePath ModuleFileName(char kind, std::int32_t version);

// The size and digests the master list publishes for a kind and version: the first master entry,
// in list order, whose Windows table of that kind lists it. False when none does.
bool PublishedModule(Client& client, char kind, std::int32_t version, ModuleDigests* published);

// True when the file at path is exactly the module described (size and both digests).
bool FileMatchesModule(Platform& platform, const char* path, const ModuleDigests& module);

// 1: the version is in place; 0: ask the server for its container; -1: it cannot be installed.
// Called with retry 0; they call themselves once with retry 1 after unpacking the container.
int InstallAgent(Client& client, GameContext* context, std::int32_t version, bool retry);
int InstallClient(Client& client, GameContext* context, std::int32_t version, bool retry);

// The version a library reports: the agent's `a` (77), a client's `cb` (17); 0 when it cannot be
// loaded or lacks the export. REQUIRES: the file has been checked against the master list.
std::int32_t ModuleVersion(Client& client, GameContext* context, const char* path);
std::int32_t ClientFileVersion(Client& client, GameContext* context);

// 1 when every byte of source was written to target (through a temporary file), else 0.
int CopyModuleFile(Platform& platform, const char* source, const char* target);

}  // namespace qv
