// The client's settings: their values in memory (Settings) and the one table that describes them
// (kSettings): name, kind, field, range, help, where qv_WriteCfg writes them and the effect after
// a line has taken them. The table's order is the order in which the dispatcher offers a line to
// the settings; its rows with a help text, in the same order, are the player settings that name
// completion lists. Parsing and display of setting lines are in setting_lines.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "game/work_budget.h"
#include "quorvex/game_context.h"
#include "support/fixed_text.h"

namespace qv {

struct Client;

inline constexpr const char kDefaultMessagePrefix[] = "^5Quorvex Client";

struct Settings {
  FixedText<32> msgPrefix{kDefaultMessagePrefix};              // qv_MsgPrefix, 31 characters
  std::int32_t security = 1;                                   // qv_Security, 0 or 1
  std::int32_t sleep = 60;                                     // qv_Sleep, 20 to 500 ms
  std::int32_t logToFile = 0;                                  // qv_LogToFile
  std::int32_t ssLog = 1;                                      // qv_SsLog
  std::int32_t ssSave = 0;                                     // qv_SsSave
  FixedText<256> regNameFn{"regname.dat"};                     // qv_RegNameFn, 255 characters
  FixedText<32> regNamePw;                                     // qv_RegNamePw, 31 characters
  std::int32_t scanRate = 0;                                   // QV_SCANRATE, 0 to 65535
  std::int32_t system = 0;                                     // QV_SYSTEM, 0 or 1
  std::int32_t lan = 0;                                        // QV_LAN, 0 or 1
  FixedText<32> autoExec;                                      // QV_AUTOEXEC, 31 characters
  std::int32_t ignore = 0;                                     // QV_IGNORE, 0 or 1
  std::int32_t frameBudget = kDefaultFrameBudgetMicroseconds;  // QV_FRAMEBUDGET, microseconds
  FixedText<32> logUser;                                       // qv_LogUser
  FixedText<32> logPw;                                         // qv_LogPw
  FixedText<128> logAddr;                                      // qv_LogAddr, 127 characters
  std::int32_t logPort = 0;                                    // qv_LogPort, 1 to 65535; 0 = not configured

  // Derived when their lines are taken.
  std::uint8_t remoteLogKey[16] = {};
  FixedText<128> remoteLogAddress;
};

enum class SettingKind : std::uint8_t {
  kNumber,  // clamped to low ... high
  kYesNo,   // 0 or 1
  kText,    // at most the field's length
};

// Where qv_WriteCfg writes a setting (in table order within each file).
enum class SettingFile : std::uint8_t {
  kNone,
  kConfig,     // "qvcl.cfg" and named files
  kRemoteLog,  // "qvcllog.cfg"
};

// A text setting's FixedText, reached through the table whatever its capacity.
struct TextField {
  char* (*storage)(Settings&);  // maxLength + 1 writable bytes
  const char* (*value)(const Settings&);
  void (*sync)(Settings&);  // after the storage was changed in place
  std::size_t maxLength;
};

template <auto Member>
constexpr TextField TextFieldOf() {
  using Text = std::remove_cvref_t<decltype(std::declval<Settings&>().*Member)>;
  return {[](Settings& s) { return (s.*Member).data(); }, [](const Settings& s) { return (s.*Member).c_str(); },
          [](Settings& s) { (s.*Member).Sync(); }, Text::kMaxLength};
}

// The setting's value as the line began, for effects that compare or undo.
struct SettingBefore {
  std::int32_t number = 0;
  const char* text = "";
};

// A name the client builds at run time (it is not stored as plain text).
using SettingNameText = FixedText<32>;

struct SettingDef {
  const char* name;                          // as displayed; matched ignoring letter case
  void (*buildName)(SettingNameText& name);  // instead of name, for a name built at run time
  SettingKind kind;
  std::int32_t Settings::*number;  // kNumber, kYesNo
  std::int32_t low;                // kNumber
  std::int32_t high;
  TextField text;    // kText
  bool secret;       // shown as one asterisk per character
  const char* help;  // player settings; null: not offered by completion
  SettingFile file;
  // Run after the setting has taken a line, also when the line only showed it. Null: none.
  void (*taken)(Client& client, GameContext* context, const SettingBefore& before);
};

inline constexpr int kSettingCount = 18;
extern const SettingDef kSettings[kSettingCount];

// The row's name: its plain name, or the one it builds.
const char* SettingName(const SettingDef& setting, SettingNameText& buffer);
// The row named exactly so (letter case counting), or null.
const SettingDef* FindSetting(const char* name);

}  // namespace qv
