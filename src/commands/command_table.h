// The player's twenty console commands with their help texts, in table order: the order of
// dispatch, of name completion and of listing.
#pragma once

namespace qv {

struct CommandName {
  const char* name;
  const char* help;
};

inline constexpr int kCommandCount = 20;
extern const CommandName kCommands[kCommandCount];

// Indexes into kCommands.
enum CommandIndex {
  kCmdEnable,
  kCmdDisable,
  kCmdLoad,
  kCmdVer,
  kCmdPlist,
  kCmdSsOptions,
  kCmdGetSs,
  kCmdCvarList,
  kCmdCvarVal,
  kCmdBindSrch,
  kCmdCvarSrch,
  kCmdCvarUser,
  kCmdCvarChanged,
  kCmdWriteCfg,
  kCmdRegNameFull,
  kCmdRegNamePartial,
  kCmdRegNameDel,
  kCmdRegNameList,
  kCmdPower,
  kCmdKick,
};

}  // namespace qv
