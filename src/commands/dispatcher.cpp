#include "commands/dispatcher.h"

#include <cstring>

#include "commands/command_table.h"
#include "commands/config_files.h"
#include "commands/setting_lines.h"
#include "console/console.h"
#include "cvars/cvar_query.h"
#include "cvars/cvar_rules.h"
#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/game_calls.h"
#include "host/lifecycle.h"
#include "net/master_link.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "regnames/registered_names.h"
#include "screenshot/screenshot_options.h"
#include "screenshot/screenshot_tasks.h"
#include "support/arg_vector.h"
#include "support/text_utils.h"

namespace qv {

namespace {

// A request text with its NUL fits one frame's message.
using Request = FixedText<kMaxMessage>;

constexpr std::uint32_t kForwardWindow = 2000;
constexpr std::int32_t kForwardsPerWindow = 2;

void SendRequest(Client& client, GameContext* context, const Request& request) {
  SendToServer(client, context, request.Length() + 1, request.c_str());
}

void SendPrefixed(Client& client, GameContext* context, char a, char b, const char* argument) {
  Request request;
  request.Format("%c%c %s", a, b, argument);
  SendRequest(client, context, request);
}

void SendTagged(Client& client, GameContext* context, char tag, const char* argument) {
  Request request;
  request.Format("%c%s", tag, argument);
  SendRequest(client, context, request);
}

void SendCvarValueRequest(Client& client, GameContext* context, const char* argument) {
  Request request("BB");
  FixedText<256> name;
  name.Set(argument, 255);
  request.Append(name.c_str());
  SendRequest(client, context, request);
}

// qv_ypg_ lines go to the server as they came: two per two seconds, the rest dropped.
void ForwardLine(Client& client, GameContext* context, const char* line) {
  DispatcherState& d = client.dispatcher;
  const std::uint32_t now = client.platform.TickCount();
  if (Elapsed(now, d.windowStart) >= kForwardWindow) {
    d.windowStart = now;
    d.forwardedInWindow = 0;
  } else if (d.forwardedInWindow >= kForwardsPerWindow) {
    return;
  }
  Request request("A");
  request.Append(line);
  SendRequest(client, context, request);
  ++d.forwardedInWindow;
}

void AddRegNameFromLine(Client& client, GameContext* context, char* line, const char* kind) {
  ArgVector words(line, true);
  const char* match = words.Arg(1);
  const char* password = words.Arg(2);
  AddRegName(client, context, match != nullptr ? match : "", password != nullptr ? password : "", kind, true);
}

// The raw bytes after the keyword: its separator first. length is the byte count that came with
// the line, which stays inside the line's buffer.
void SendPacketKeyword(Client& client, GameContext* context, std::int32_t length, const char* line) {
  if (length < 6) return;
  SendToServer(client, context, static_cast<std::size_t>(length - 6), line + 6);
}

bool Is(const ArgVector& args, const char* word) { return args.ArgIs(word, 0, false) != 0; }
bool IsCommand(const ArgVector& args, CommandIndex command) { return Is(args, kCommands[command].name); }

}  // namespace

int DispatchCommand(Client& client, GameContext* context, std::int32_t length, char* line, std::int32_t depth) {
  if (line == nullptr || line[0] == '\0') return 1;
  if (client.life.enabled && EqualNoCaseN(line, "qv_ypg_", 7)) {
    ForwardLine(client, context, line);
    return 1;
  }
  if (char* comment = std::strstr(line, "//")) *comment = '\0';
  TrimText(line, " \t");

  ArgVector args(static_cast<const char*>(line));
  // Argument 1 runs to the end of the line; the dispatcher's own line is writable.
  char* argument = const_cast<char*>(args.Arg(1) != nullptr ? args.Arg(1) : "");
  char empty[1] = {'\0'};
  if (args.Arg(1) == nullptr) argument = empty;
  const std::uint32_t now = client.platform.TickCount();
  const std::int32_t previousSystem = client.settings.system;

  if (IsCommand(args, kCmdEnable)) {
    const bool wasEnabled = client.life.enabled;
    GameExec(context, "set_cl_quorvex", "1");
    client.life.enabled = true;
    if (wasEnabled) PrintVersion(client, context);
    return 1;
  }
  if (!client.life.enabled) {
    ConsoleMessage(client, context, 0, "Quorvex Client is currently Disabled");
    return 1;
  }

  if (IsCommand(args, kCmdDisable)) {
    Disable(client, context);
  } else if (IsCommand(args, kCmdLoad)) {
    LoadConfig(client, context, argument, depth + 1, true);
  } else if (IsCommand(args, kCmdVer)) {
    PrintVersion(client, context);
  } else if (IsCommand(args, kCmdPlist)) {
    SendPrefixed(client, context, 'B', 'D', argument);
  } else if (IsCommand(args, kCmdSsOptions)) {
    SetScreenshotOptions(client, context, argument);
  } else if (IsCommand(args, kCmdGetSs)) {
    char immediate[] = "0";
    HandleScreenshotRequest(client, context, 1, immediate);
    client.scheduler.lastRun = 0;
  } else if (IsCommand(args, kCmdCvarList)) {
    ShowCvarRules(client, context);
  } else if (IsCommand(args, kCmdCvarVal) || Is(args, "QV_CVAR=")) {
    SendCvarValueRequest(client, context, argument);
  } else if (IsCommand(args, kCmdBindSrch) || Is(args, "QV_BIND?")) {
    ShowBindings(client, context, argument);
  } else if (IsCommand(args, kCmdCvarSrch) || Is(args, "QV_CVAR?")) {
    ShowCvarMatches(client, context, argument);
  } else if (IsCommand(args, kCmdCvarUser)) {
    ShowUserCvars(client, context);
  } else if (IsCommand(args, kCmdCvarChanged)) {
    ShowChangedCvars(client, context);
  } else if (IsCommand(args, kCmdWriteCfg)) {
    WriteConfig(client, context, argument);
  } else if (IsCommand(args, kCmdRegNameFull)) {
    AddRegNameFromLine(client, context, line, "Full");
  } else if (IsCommand(args, kCmdRegNamePartial)) {
    AddRegNameFromLine(client, context, line, "Partial");
  } else if (IsCommand(args, kCmdRegNameDel)) {
    DeleteRegName(client, context, ReadDecimal(argument));
  } else if (IsCommand(args, kCmdRegNameList)) {
    ListRegNames(client, context);
  } else if (IsCommand(args, kCmdPower)) {
    SendPrefixed(client, context, 'B', 'J', argument);
  } else if (IsCommand(args, kCmdKick)) {
    SendTagged(client, context, 'U', argument);
  } else if (Is(args, "QV_PKT")) {
    SendPacketKeyword(client, context, length, line);
  } else if (Is(args, "QV_NEXTMASTER")) {
    client.masters.MakeContactDue(now);
  } else if (Is(args, "QV_RCON")) {
    SendTagged(client, context, 'V', argument);
  } else if (TakeSettingLine(client, context, line, previousSystem) == 0) {
    ConsoleMessage(client, context, 0, "Unknown Command/Setting: %s", line);
  }
  return 1;
}

}  // namespace qv
