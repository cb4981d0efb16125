#include "commands/config_files.h"

#include "commands/settings.h"
#include "host/client.h"
#include "net/master_link.h"
#include "support/fixed_text.h"

namespace qv {

void LoadDefaultConfig(Client& client, GameContext* context) {
  client.settings.msgPrefix.Set(kDefaultMessagePrefix);
  if (context != nullptr) CopyText(context->messagePrefix, sizeof context->messagePrefix, client.settings.msgPrefix.c_str());
  if (!client.life.enabled) return;
  LoadMasterList(client, context);
  LoadConfig(client, context, "qvcl.cfg", 0, false);
  LoadConfig(client, context, "qvsys.cfg", 0, false);
}

// Reading configuration files comes with the settings parser.
void LoadConfig(Client&, GameContext*, const char*, std::int32_t, bool) {}

}  // namespace qv

namespace qv {

// Hooks of the console and the settings until writing configuration files is built.
void WriteConfig(Client&, GameContext*, char*) {}
void SystemSettingTaken(Client&, GameContext*, std::int32_t) {}

}  // namespace qv
