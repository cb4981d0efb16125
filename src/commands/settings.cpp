// The settings table and the effects that follow a setting line.
#include "commands/settings.h"

#include <cstring>

#include "commands/config_files.h"
#include "host/client.h"
#include "net/address.h"
#include "net/protocol.h"
#include "regnames/registered_names.h"
#include "support/scrambled_text.h"
#include "support/seeded_md5.h"

namespace qv {

namespace {

constexpr auto kScanRateName = QV_SCRAMBLED("QV_SCANRATE");

// PlainText is a local that ends with this function, so the readable name has to be copied into
// the caller's buffer before returning; a pointer to it would dangle.
void BuildScanRateName(SettingNameText& name) {
  PlainText plain(kScanRateName);
  name.Set(plain.c_str());
}

// The game shows the prefix from its own copy.
void MessagePrefixTaken(Client& client, GameContext* context, const SettingBefore&) {
  // Without a context there is no game copy to update and only the value in client.settings
  // changes. CopyText is given the size of the game's array, which need not match the setting's 32
  // bytes.
  if (context != nullptr)
    CopyText(context->messagePrefix, sizeof context->messagePrefix, client.settings.msgPrefix.c_str());
}

void RegNameFileTaken(Client& client, GameContext* context, const SettingBefore&) {
  RegNameFileSettingTaken(client, context);
}

// By the time an effect runs, client.settings already holds the new key, so the old one can only
// be passed on through before.text.
void RegNameKeyTaken(Client& client, GameContext* context, const SettingBefore& before) {
  RegNameKeySettingTaken(client, context, before.text);
}

void SystemTaken(Client& client, GameContext* context, const SettingBefore& before) {
  SystemSettingTaken(client, context, before.number);
}

// An emptied password keeps the previous key.
void LogPasswordTaken(Client& client, GameContext*, const SettingBefore&) {
  Settings& s = client.settings;
  if (s.logPw.Empty()) return;
  // The key depends only on the password's characters (the NUL is not counted) and the fixed seed.
  // A line that merely shows the password also lands here and derives the same key again.
  const Md5Digest key = SeededMD5(s.logPw.c_str(), static_cast<std::uint32_t>(s.logPw.Length()), kRemoteLogSeed);
  std::memcpy(s.remoteLogKey, key.bytes, sizeof s.remoteLogKey);
}

void LogAddressTaken(Client& client, GameContext*, const SettingBefore&) {
  Settings& s = client.settings;
  // The resolver writes straight into the storage of the FixedText, behind its back, so Sync must
  // follow before anything relies on its length. As effects also run for a line that only shows
  // the setting, showing qv_LogAddr resolves the address again.
  ResolveAddress(client.platform, s.logAddr.c_str(), s.remoteLogAddress.data(), s.remoteLogAddress.kCapacity);
  s.remoteLogAddress.Sync();
}

using Effect = void (*)(Client&, GameContext*, const SettingBefore&);

// The initialiser is positional and follows the member order of SettingDef. A member added or
// moved there must be matched in all three row builders.
constexpr SettingDef NumberRow(const char* name, std::int32_t Settings::*field, std::int32_t low, std::int32_t high,
                               const char* help, SettingFile file = SettingFile::kNone, Effect taken = nullptr) {
  return {name, nullptr, SettingKind::kNumber, field, low, high, {}, false, help, file, taken};
}

// The range is fixed at 0 to 1 and there is no parameter for an effect, so a yes/no setting that
// needs one requires a change here.
constexpr SettingDef YesNoRow(const char* name, std::int32_t Settings::*field, const char* help,
                              SettingFile file = SettingFile::kNone) {
  return {name, nullptr, SettingKind::kYesNo, field, 0, 1, {}, false, help, file, nullptr};
}

enum class Shown : bool { kAsText, kAsAsterisks };

// Member is a template argument because TextFieldOf turns it into lambdas without captures, which
// can become plain function pointers. Each text row thereby gets its own accessors and maximum
// length. The number pointer of such a row is null, so code must look at kind before using it.
template <auto Member>
constexpr SettingDef TextRow(const char* name, const char* help, SettingFile file = SettingFile::kNone,
                             Effect taken = nullptr, Shown shown = Shown::kAsText) {
  return {name, nullptr, SettingKind::kText, nullptr, 0, 0, TextFieldOf<Member>(), shown == Shown::kAsAsterisks, help,
          file, taken};
}

// Works on a copy of the row. The name must be null, since SettingName prefers a plain name and
// would otherwise never call buildName.
constexpr SettingDef WithBuiltName(SettingDef row, void (*buildName)(SettingNameText&)) {
  row.name = nullptr;
  row.buildName = buildName;
  return row;
}

using enum SettingFile;

}  // namespace

// The 18 rows must agree with kSettingCount: one too many does not compile, but one too few
// compiles and leaves a zero-filled last row without a name or a field.
const SettingDef kSettings[kSettingCount] = {
    TextRow<&Settings::msgPrefix>("qv_MsgPrefix", "[QV Message Prefix (default=^5Quorvex Client)]", kConfig,
                                  MessagePrefixTaken),
    YesNoRow("qv_Security", &Settings::security, "[0=No, 1=Yes (default=1)]"),
    NumberRow("qv_Sleep", &Settings::sleep, 20, 500, "[# of Milliseconds (default=250)]", kConfig),
    YesNoRow("qv_LogToFile", &Settings::logToFile, "[0=No, 1=Yes (default=0)]", kConfig),
    YesNoRow("qv_SsLog", &Settings::ssLog, "[0=No, 1=Yes (default=1)]", kConfig),
    YesNoRow("qv_SsSave", &Settings::ssSave, "[0=No, 1=Yes (default=0)]", kConfig),
    TextRow<&Settings::regNameFn>("qv_RegNameFn", "[Filename for Registered Names]", kNone, RegNameFileTaken),
    TextRow<&Settings::regNamePw>("qv_RegNamePw", "[Encryption Key for RegName Files]", kNone, RegNameKeyTaken,
                                  Shown::kAsAsterisks),
    // Serves the integrity scans: stored and shown only.
    WithBuiltName(NumberRow(nullptr, &Settings::scanRate, 0, 65535, nullptr), BuildScanRateName),
    NumberRow("QV_SYSTEM", &Settings::system, 0, 1, nullptr, kNone, SystemTaken),
    // LAN mode: read by the distress handling, the master contact and the master list import.
    NumberRow("QV_LAN", &Settings::lan, 0, 1, nullptr),
    TextRow<&Settings::autoExec>("QV_AUTOEXEC", nullptr),
    NumberRow("QV_IGNORE", &Settings::ignore, 0, 1, nullptr),
    // Microseconds a working frame may give to work that grows with its input (game/work_budget.h).
    NumberRow("QV_FRAMEBUDGET", &Settings::frameBudget, kMinFrameBudgetMicroseconds, kMaxFrameBudgetMicroseconds,
              nullptr),
    TextRow<&Settings::logUser>("qv_LogUser", "[remote_log_username]", kRemoteLog),
    TextRow<&Settings::logPw>("qv_LogPw", "[remote_log_password]", kRemoteLog, LogPasswordTaken, Shown::kAsAsterisks),
    TextRow<&Settings::logAddr>("qv_LogAddr", "[remote_log_address]", kRemoteLog, LogAddressTaken),
    NumberRow("qv_LogPort", &Settings::logPort, 1, 65535, "[remote_log_port]", kRemoteLog),
};

// For a row with a built name the result points into buffer, so it lasts only as long as the
// buffer and until its next use. A row with neither name nor builder gives the empty text, because
// the buffer is cleared first.
const char* SettingName(const SettingDef& setting, SettingNameText& buffer) {
  if (setting.name != nullptr) return setting.name;
  buffer.Clear();
  if (setting.buildName != nullptr) setting.buildName(buffer);
  return buffer.c_str();
}

const SettingDef* FindSetting(const char* name) {
  for (const SettingDef& s : kSettings) {
    // Rows with a built name are passed over, so asking for "QV_SCANRATE" gives null although the
    // table has that setting.
    if (s.name != nullptr && std::strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

}  // namespace qv
