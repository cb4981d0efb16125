#include "commands/setting_lines.h"

#include <cstring>

#include "commands/config_files.h"
#include "commands/settings.h"
#include "console/console.h"
#include "host/client.h"
#include "net/address.h"
#include "net/protocol.h"
#include "regnames/registered_names.h"
#include "support/scrambled_text.h"
#include "support/seeded_md5.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr auto kScanRateName = QV_SCRAMBLED("QV_SCANRATE");

// The rest of the line after the setting's name, or null when the line is not the setting's.
// An empty rest means "show only".
char* RestOfLine(const char* name, char* line) {
  const std::size_t n = std::strlen(name);
  if (!EqualNoCaseN(name, line, n)) return nullptr;
  if (line[n] == '\0') return line + n;
  if (line[n] != ' ') return nullptr;
  line[n] = '\0';
  return line + n + 1;
}

std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high) { return v < low ? low : (v > high ? high : v); }

template <std::size_t N>
int Text(Client& client, GameContext* context, const char* name, char* line, FixedText<N>& value, bool secret = false) {
  const int taken = TextSetting(client, context, name, line, value.data(), N - 1, secret);
  if (taken) value.Sync();
  return taken;
}

}  // namespace

int NumberSetting(Client& client, GameContext* context, const char* name, char* line, std::int32_t* value,
                  std::int32_t low, std::int32_t high) {
  char* rest = RestOfLine(name, line);
  if (rest == nullptr) return 0;
  rest = TrimText(rest, " \t\"");
  if (rest[0] != '\0') *value = Clamp(ReadDecimal(rest), low, high);
  ConsoleMessage(client, context, 0, "%s = %d (%d to %d)", name, *value, low, high);
  return 1;
}

int YesNoSetting(Client& client, GameContext* context, const char* name, char* line, std::int32_t* value) {
  char* rest = RestOfLine(name, line);
  if (rest == nullptr) return 0;
  rest = TrimText(rest, " \t\"");
  if (rest[0] != '\0') *value = ParseNumber(rest) >= 1 ? 1 : 0;
  ConsoleMessage(client, context, 0, "%s = %d (0=No, 1=Yes)", name, *value);
  return 1;
}

int TextSetting(Client& client, GameContext* context, const char* name, char* line, char* buffer,
                std::size_t maximum, bool secret) {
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

int TakeSystemSettingLine(Client& client, GameContext* context, char* line) {
  return NumberSetting(client, context, "QV_SYSTEM", line, &client.settings.system, 0, 1);
}

int TakeSettingLine(Client& client, GameContext* context, char* line, std::int32_t previousSystem) {
  Settings& s = client.settings;
  if (Text(client, context, "qv_MsgPrefix", line, s.msgPrefix)) {
    if (context != nullptr) CopyText(context->messagePrefix, sizeof context->messagePrefix, s.msgPrefix.c_str());
    return 1;
  }
  if (YesNoSetting(client, context, "qv_Security", line, &s.security)) return 1;
  if (NumberSetting(client, context, "qv_Sleep", line, &s.sleep, 20, 500)) return 1;
  if (YesNoSetting(client, context, "qv_LogToFile", line, &s.logToFile)) return 1;
  if (YesNoSetting(client, context, "qv_SsLog", line, &s.ssLog)) return 1;
  if (YesNoSetting(client, context, "qv_SsSave", line, &s.ssSave)) return 1;
  if (Text(client, context, "qv_RegNameFn", line, s.regNameFn)) {
    RegNameFileSettingTaken(client, context);
    return 1;
  }
  {
    const FixedText<32> previousKey(s.regNamePw.c_str());
    if (Text(client, context, "qv_RegNamePw", line, s.regNamePw, true)) {
      RegNameKeySettingTaken(client, context, previousKey.c_str());
      return 1;
    }
  }
  {
    PlainText scanRate(kScanRateName);
    if (NumberSetting(client, context, scanRate.c_str(), line, &s.scanRate, 0, 65535)) return 1;
  }
  if (TakeSystemSettingLine(client, context, line)) {
    SystemSettingTaken(client, context, previousSystem);
    return 1;
  }
  if (NumberSetting(client, context, "QV_LAN", line, &s.lan, 0, 1)) return 1;
  if (Text(client, context, "QV_AUTOEXEC", line, s.autoExec)) return 1;
  if (NumberSetting(client, context, "QV_IGNORE", line, &s.ignore, 0, 1)) return 1;
  if (Text(client, context, "qv_LogUser", line, s.logUser)) return 1;
  if (Text(client, context, "qv_LogPw", line, s.logPw, true)) {
    if (!s.logPw.Empty()) {
      const Md5Digest key = SeededMD5(s.logPw.c_str(), static_cast<std::uint32_t>(s.logPw.Length()), kRemoteLogSeed);
      std::memcpy(s.remoteLogKey, key.bytes, sizeof s.remoteLogKey);
    }
    return 1;
  }
  if (Text(client, context, "qv_LogAddr", line, s.logAddr)) {
    ResolveAddress(client.platform, s.logAddr.c_str(), s.remoteLogAddress.data(), s.remoteLogAddress.kCapacity);
    s.remoteLogAddress.Sync();
    return 1;
  }
  if (NumberSetting(client, context, "qv_LogPort", line, &s.logPort, 1, 65535)) return 1;
  return 0;
}

}  // namespace qv
