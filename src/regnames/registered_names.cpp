#include "regnames/registered_names.h"

#include "host/client.h"

namespace qv {

// Registered names are not built yet: this is the call site's hook.
void ReloadRegNamesForServer(Client&, GameContext*) {}

}  // namespace qv

namespace qv {

// Hooks of the console and the settings until the registered names are built.
void AddRegName(Client&, GameContext*, const char*, const char*, const char*, bool) {}
void DeleteRegName(Client&, GameContext*, std::int32_t) {}
void ListRegNames(Client&, GameContext*) {}
void SaveRegNames(Client&, GameContext*, const char*) {}
void LoadRegNames(Client&, GameContext*, const char*, bool) {}
void ReportRegNames(Client&, GameContext*) {}
void RegNameFileSettingTaken(Client&, GameContext*) {}
void RegNameKeySettingTaken(Client&, GameContext*, const char*) {}

}  // namespace qv
