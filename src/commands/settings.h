// The client's settings: the twelve player settings and the upper-case ones, as values in memory
// with their values at load. The parsing and display of setting lines, and the tables that name
// them, sit beside these values.
#pragma once

#include <cstdint>

#include "support/fixed_text.h"

namespace qv {

inline constexpr const char kDefaultMessagePrefix[] = "^5Quorvex Client";

struct Settings {
  FixedText<32> msgPrefix{kDefaultMessagePrefix};  // qv_MsgPrefix, 31 characters
  std::int32_t security = 1;                       // qv_Security, 0 or 1
  std::int32_t sleep = 60;                         // qv_Sleep, 20 to 500 ms
  std::int32_t logToFile = 0;                      // qv_LogToFile
  std::int32_t ssLog = 1;                          // qv_SsLog
  std::int32_t ssSave = 0;                         // qv_SsSave
  FixedText<256> regNameFn{"regname.dat"};         // qv_RegNameFn, 255 characters
  FixedText<32> regNamePw;                         // qv_RegNamePw, 31 characters
  std::int32_t scanRate = 0;                       // QV_SCANRATE, 0 to 65535
  std::int32_t system = 0;                         // QV_SYSTEM, 0 or 1
  std::int32_t lan = 0;                            // QV_LAN, 0 or 1
  FixedText<32> autoExec;                          // QV_AUTOEXEC, 31 characters
  std::int32_t ignore = 0;                         // QV_IGNORE, 0 or 1
  FixedText<32> logUser;                           // qv_LogUser
  FixedText<32> logPw;                             // qv_LogPw
  FixedText<128> logAddr;                          // qv_LogAddr, 127 characters
  std::int32_t logPort = 0;                        // qv_LogPort, 1 to 65535; 0 = not configured

  // Derived when their lines are taken.
  std::uint8_t remoteLogKey[16] = {};
  FixedText<128> remoteLogAddress;
};

// Names and help texts of the player settings, in table order (completion and listing).
struct SettingName {
  const char* name;
  const char* help;
};
inline constexpr int kPlayerSettingCount = 12;
extern const SettingName kPlayerSettings[kPlayerSettingCount];

}  // namespace qv
