// The console commands in one table, in the order of dispatch: the player's twenty commands
// (with their help texts: the order of name completion and listing), then the upper-case
// keywords meant for servers and configuration files, which completion does not offer. Each row
// names the action that runs when argument 0 of a line equals its name, ignoring letter case.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"

namespace qv {

struct Client;
class ArgVector;

// One dispatched line, as the action sees it.
struct CommandLine {
  char* line;           // after the comment cut and the trim; writable
  std::int32_t length;  // the byte count that came with the line
  char* argument;       // argument 1: from the second word to the end of the line ("" when none)
  std::int32_t depth;   // the configuration nesting depth (0 from the console)
  std::uint32_t now;    // tick count as the line began
};

// Only qv_cl_Enable runs while the client is off; every other line is refused until it is on.
enum class Runs : bool { kWhenEnabled, kAlways };

struct CommandDef {
  const char* name;
  const char* help;  // player commands; null for keywords (not offered by completion)
  void (*run)(Client& client, GameContext* context, const CommandLine& line);
  Runs runs = Runs::kWhenEnabled;
};

inline constexpr int kPlayerCommandCount = 20;
inline constexpr int kCommandCount = kPlayerCommandCount + 6;
extern const CommandDef kCommands[kCommandCount];

// The first row whose name equals argument 0 of args (whole, ignoring letter case), or null.
const CommandDef* FindCommand(const ArgVector& args);
// The row named exactly so (letter case counting), or null.
const CommandDef* CommandNamed(const char* name);

}  // namespace qv
