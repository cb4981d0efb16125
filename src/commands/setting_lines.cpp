#include "commands/setting_lines.h"

#include <cstring>

#include "commands/settings.h"
#include "console/console.h"
#include "host/client.h"
#include "support/text_utils.h"

namespace qv {

namespace {

// The line is the setting's when it begins with the name, ignoring letter case, and the name is
// followed by the end of the line or a blank (a tab does not count).
bool LineNamesSetting(const char* name, const char* line) {
  const std::size_t n = std::strlen(name);
  // The comparison comes first: a match over n characters proves the line is long enough for
  // line[n] to be read.
  return EqualNoCaseN(name, line, n) && (line[n] == '\0' || line[n] == ' ');
}

// The rest of the line after the setting's name, or null when the line is not the setting's.
// An empty rest means "show only".
char* RestOfLine(const char* name, char* line) {
  if (!LineNamesSetting(name, line)) return nullptr;
  const std::size_t n = std::strlen(name);
  // Without this case the return below would point past the terminator.
  if (line[n] == '\0') return line + n;
  // Ends the line after the name: "QV_SYSTEM 1" becomes "QV_SYSTEM", and the result points at "1".
  line[n] = '\0';
  return line + n + 1;
}

std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

int TakeNamedSetting(Client& client, GameContext* context, const SettingDef& setting, const char* name, char* line) {
  Settings& s = client.settings;
  switch (setting.kind) {
    case SettingKind::kNumber:
      return NumberSetting(client, context, name, line, &(s.*setting.number), setting.low, setting.high);
    case SettingKind::kYesNo:
      return YesNoSetting(client, context, name, line, &(s.*setting.number));
    case SettingKind::kText: {
      const int taken =
          TextSetting(client, context, name, line, setting.text.storage(s), setting.text.maxLength, setting.secret);
      setting.text.sync(s);
      return taken;
    }
  }
  return 0;
}

}  // namespace

int NumberSetting(Client& client, GameContext* context, const char* name, char* line, std::int32_t* value,
                  std::int32_t low, std::int32_t high) {
  char* rest = RestOfLine(name, line);
  if (rest == nullptr) return 0;
  rest = TrimText(rest, " \t\"");
  // With a range of 1 to 10, "50" stores 10. Quotes are trimmed too, so "" counts as empty and
  // only shows the value.
  if (rest[0] != '\0') *value = Clamp(ReadDecimal(rest), low, high);
  ConsoleMessage(client, context, 0, "%s = %d (%d to %d)", name, *value, low, high);
  return 1;
}

int YesNoSetting(Client& client, GameContext* context, const char* name, char* line, std::int32_t* value) {
  char* rest = RestOfLine(name, line);
  if (rest == nullptr) return 0;
  rest = TrimText(rest, " \t\"");
  // Any number from 1 up is stored as 1, so "5" gives 1 and "-1" gives 0.
  if (rest[0] != '\0') *value = ParseNumber(rest) >= 1 ? 1 : 0;
  ConsoleMessage(client, context, 0, "%s = %d (0=No, 1=Yes)", name, *value);
  return 1;
}

int TextSetting(Client& client, GameContext* context, const char* name, char* line, char* buffer, std::size_t maximum,
                bool secret) {
  char* rest = RestOfLine(name, line);
  if (rest == nullptr) return 0;
  rest = TrimText(rest, " \t");
  const std::size_t length = std::strlen(rest);
  if (length > 0) {
    if (std::strcmp(rest, "\"\"") == 0) {
      buffer[0] = '\0';
    } else {
      std::size_t start = 0;
      std::size_t end = length;
      if (length > 1 && rest[0] == '"' && rest[length - 1] == '"') {
        start = 1;
        end = length - 1;
      }
      std::size_t n = end - start;
      if (n > maximum) n = maximum;
      std::memmove(buffer, rest + start, n);
      buffer[n] = '\0';
    }
  }
  if (secret) {
    char stars[64];
    std::size_t n = std::strlen(buffer);
    if (n > sizeof stars - 1) n = sizeof stars - 1;
    std::memset(stars, '*', n);
    stars[n] = '\0';
    ConsoleMessage(client, context, 0, "%s = %s", name, stars);
  } else {
    ConsoleMessage(client, context, 0, "%s = %s", name, buffer);
  }
  return 1;
}

int TakeSetting(Client& client, GameContext* context, const SettingDef& setting, char* line) {
  SettingNameText built;
  return TakeNamedSetting(client, context, setting, SettingName(setting, built), line);
}

int TakeSystemSettingLine(Client& client, GameContext* context, char* line) {
  // The result is dereferenced at once, so the table must keep a QV_SYSTEM row. The row's effect
  // does not run on this path.
  return TakeSetting(client, context, *FindSetting("QV_SYSTEM"), line);
}

int TakeSettingLine(Client& client, GameContext* context, char* line) {
  for (const SettingDef& setting : kSettings) {
    SettingNameText built;
    const char* name = SettingName(setting, built);
    if (!LineNamesSetting(name, line)) continue;
    // The value as the line began, for the effect.
    FixedText<256> previousText;
    SettingBefore before;
    if (setting.kind == SettingKind::kText) {
      // Copied because storing the new value overwrites the text in place.
      previousText.Set(setting.text.value(client.settings));
      before.text = previousText.c_str();
    } else {
      before.number = client.settings.*setting.number;
    }
    TakeNamedSetting(client, context, setting, name, line);
    // Runs even when the line only showed the value, so an effect must compare with before to
    // detect a change.
    if (setting.taken != nullptr) setting.taken(client, context, before);
    return 1;
  }
  return 0;
}

}  // namespace qv
