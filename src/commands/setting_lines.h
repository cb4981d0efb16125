// Setting lines: a line that names a setting shows it and, with a value after a blank, changes
// it. Three kinds, one parser and one display each: numbers with a range (clamped), yes/no, and
// texts with a maximum length. TakeSettingLine offers a line to the settings of kSettings in
// table order and runs the effect of the one that took it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/settings.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;

// Each returns 1 when line names the setting (the name, ignoring case, then the end of the line
// or a blank), 0 otherwise. line may be changed in place.
int NumberSetting(Client& client, GameContext* context, const char* name, char* line, std::int32_t* value,
                  std::int32_t low, std::int32_t high);
int YesNoSetting(Client& client, GameContext* context, const char* name, char* line, std::int32_t* value);
// secret: shown as one asterisk per character.
int TextSetting(Client& client, GameContext* context, const char* name, char* line, char* buffer, std::size_t maximum,
                bool secret = false);

// The settings step of the dispatcher: offers line to the settings in table order; the first
// whose name it begins with shows (and, with a value, changes) itself and runs its effect.
// 1 when a setting took the line.
int TakeSettingLine(Client& client, GameContext* context, char* line);

// One setting's parse and display, without its effect (to show a value that was put back).
int TakeSetting(Client& client, GameContext* context, const SettingDef& setting, char* line);
// QV_SYSTEM alone, without its effect.
int TakeSystemSettingLine(Client& client, GameContext* context, char* line);

}  // namespace qv
