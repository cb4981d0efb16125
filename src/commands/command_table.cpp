// The command table and the actions of its rows.
#include "commands/command_table.h"

#include <cstring>

#include "commands/config_files.h"
#include "cvars/cvar_query.h"
#include "cvars/cvar_rules.h"
#include "game/game_calls.h"
#include "host/client.h"
#include "net/master_link.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "regnames/registered_names.h"
#include "screenshot/screenshot_options.h"
#include "screenshot/screenshot_tasks.h"
#include "support/arg_vector.h"
#include "support/fixed_text.h"
#include "support/text_utils.h"

namespace qv {

namespace {

// A request text with its NUL fits one frame's message.
using Request = FixedText<kMaxMessage>;

void SendRequest(Client& client, GameContext* context, const Request& request) {
  // The count is one more than the text length, so the closing NUL travels with the message: "U3"
  // goes out as three bytes.
  SendToServer(client, context, request.Length() + 1, request.c_str());
}

// Two letters, a blank, the argument.
void SendPrefixed(Client& client, GameContext* context, char a, char b, const char* argument) {
  // With no argument the blank is still sent, so a bare qv_Plist yields "BD " and its NUL, four
  // bytes.
  Request request;
  request.Format("%c%c %s", a, b, argument);
  SendRequest(client, context, request);
}

// One letter, then the argument.
void SendTagged(Client& client, GameContext* context, char tag, const char* argument) {
  // The argument follows the letter directly: "qv_Kick 3" becomes "U3". Since argument 1 runs to
  // the end of the line, a QV_RCON line with several words arrives whole behind its 'V'.
  Request request;
  request.Format("%c%s", tag, argument);
  SendRequest(client, context, request);
}

// Splits the whole line again instead of using the ready argument, because that one runs to the
// end of the line and would join match and password. Word 0 is the command itself. A missing word
// is passed on as an empty text, not as null.
void AddRegNameFromLine(Client& client, GameContext* context, char* line, const char* kind) {
  ArgVector words(line, true);
  const char* match = words.Arg(1);
  const char* password = words.Arg(2);
  AddRegName(client, context, match != nullptr ? match : "", password != nullptr ? password : "", kind, true);
}

// The one row marked kAlways, so the dispatcher runs it before testing the enabled flag; otherwise
// a disabled client could not be turned on from the console.
void EnableFromConsole(Client& client, GameContext* context, const CommandLine&) {
  // Read before the flag is set below, since the version is printed here only when the client was
  // already on.
  const bool wasEnabled = client.life.enabled;
  GameExec(context, "set_cl_quorvex", "1");
  client.life.enabled = true;
  if (wasEnabled) PrintVersion(client, context);
}

void DisableFromConsole(Client& client, GameContext* context, const CommandLine&) { Disable(client, context); }

// The lines of the named file sit one level deeper than the line that loads it: 1 from the
// console, 2 from a file loaded that way. This count is what bounds files that load each other.
// The last argument asks for a missing file to be reported, which LoadDefaultConfig does not do
// for its own files.
void LoadNamedConfig(Client& client, GameContext* context, const CommandLine& c) {
  LoadConfig(client, context, c.argument, c.depth + 1, true);
}

void ShowVersion(Client& client, GameContext* context, const CommandLine&) { PrintVersion(client, context); }

void RequestPlayerList(Client& client, GameContext* context, const CommandLine& c) {
  SendPrefixed(client, context, 'B', 'D', c.argument);
}

void SetSsOptions(Client& client, GameContext* context, const CommandLine& c) {
  SetScreenshotOptions(client, context, c.argument);
}

// The 'I' routine with the text "0", and the next frame works at once.
void TakeScreenshotNow(Client& client, GameContext* context, const CommandLine&) {
  char immediate[] = "0";
  HandleScreenshotRequest(client, context, ServerMessage{immediate, 1});
  client.scheduler.lastRun = 0;
}

void ListCvarRules(Client& client, GameContext* context, const CommandLine&) { ShowCvarRules(client, context); }

// "BB" and at most 255 characters of the name, no blank between.
void RequestCvarValue(Client& client, GameContext* context, const CommandLine& c) {
  Request request("BB");
  FixedText<256> name;
  // The cut keeps the request small: two letters, at most 255 characters and the NUL make 258
  // bytes.
  name.Set(c.argument, 255);
  request.Append(name.c_str());
  SendRequest(client, context, request);
}

void SearchBindingsFor(Client& client, GameContext* context, const CommandLine& c) {
  ShowBindings(client, context, c.argument);
}
void SearchCvarsFor(Client& client, GameContext* context, const CommandLine& c) {
  ShowCvarMatches(client, context, c.argument);
}
void ShowUserCvarList(Client& client, GameContext* context, const CommandLine&) { ShowUserCvars(client, context); }
void ShowChangedCvarList(Client& client, GameContext* context, const CommandLine&) {
  ShowChangedCvars(client, context);
}
// Hands over the argument inside the line itself, so WriteConfig may trim it in place; nothing
// reads the line afterwards.
void WriteSettings(Client& client, GameContext* context, const CommandLine& c) {
  WriteConfig(client, context, c.argument);
}

void AddFullRegName(Client& client, GameContext* context, const CommandLine& c) {
  AddRegNameFromLine(client, context, c.line, "Full");
}
void AddPartialRegName(Client& client, GameContext* context, const CommandLine& c) {
  AddRegNameFromLine(client, context, c.line, "Partial");
}
void DeleteRegNameSlot(Client& client, GameContext* context, const CommandLine& c) {
  DeleteRegName(client, context, ReadDecimal(c.argument));
}
void ShowRegNameList(Client& client, GameContext* context, const CommandLine&) { ListRegNames(client, context); }

void RequestPower(Client& client, GameContext* context, const CommandLine& c) {
  SendPrefixed(client, context, 'B', 'J', c.argument);
}
void VoteKick(Client& client, GameContext* context, const CommandLine& c) {
  SendTagged(client, context, 'U', c.argument);
}

// QV_PKT: the raw bytes after the six characters of the keyword, its separator first. The
// line's length stays inside the line's buffer.
void SendRawPacket(Client& client, GameContext* context, const CommandLine& c) {
  // The length is signed, and a value below 6 would turn into a huge size in the cast below.
  // Exactly 6, the bare keyword, passes and sends zero bytes.
  if (c.length < 6) return;
  // Uses the byte count that came with the line rather than a string length, so a NUL among the
  // bytes does not end the packet. "QV_PKT AB" has 9 bytes and sends the 3 bytes " AB".
  SendToServer(client, context, static_cast<std::size_t>(c.length - 6), c.line + 6);
}

// Passes the tick count taken as the line began, so the action reads no clock of its own. Nothing
// is sent from here.
void MakeMasterContactDue(Client& client, GameContext*, const CommandLine& c) { client.masters.MakeContactDue(c.now); }

void SendRemoteCommand(Client& client, GameContext* context, const CommandLine& c) {
  SendTagged(client, context, 'V', c.argument);
}

}  // namespace

// The array size is fixed at 26, so a new row needs the matching count raised in the header. Too
// many rows fail to compile, while too few leave rows with a null name, which the lookups below
// would pass on to a comparison. Player commands must fill the first 20 places. A row that leaves
// out the last field gets kWhenEnabled.
const CommandDef kCommands[kCommandCount] = {
    {"qv_cl_Enable", "- Enable Quorvex", EnableFromConsole, Runs::kAlways},
    {"qv_cl_Disable", "- Disable Quorvex", DisableFromConsole},
    {"qv_Load", "[filename] - Load QV config file", LoadNamedConfig},
    {"qv_Ver", "- Display current QV Client version information", ShowVersion},
    {"qv_Plist", "- Dispaly list of currently connected players", RequestPlayerList},
    {"qv_SsOptions", "- Set local QV screenshot options", SetSsOptions},
    {"qv_GetSs", "- Capture local QV screenshot to a file", TakeScreenshotNow},
    {"qv_CvarList", "- Display list of server-required Cvar Ranges", ListCvarRules},
    {"qv_CvarVal", "[Cvar name] - Display server-side Cvar value", RequestCvarValue},
    {"qv_BindSrch", "[text] - Display key bindings containing text", SearchBindingsFor},
    {"qv_CvarSrch", "[text] - Display Cvars containing text", SearchCvarsFor},
    {"qv_CvarUser", "- Display local user-created Cvars", ShowUserCvarList},
    {"qv_CvarChanged", "- Display local Cvars not = default value", ShowChangedCvarList},
    {"qv_WriteCfg", "[filename (default=qvcl.cfg) - Save settings", WriteSettings},
    {"qv_RegNameFull", "[match] [password] - Add Registered Name", AddFullRegName},
    {"qv_RegNamePartial", "[match] [password] - Add Registered Partial Name", AddPartialRegName},
    {"qv_RegNameDel", "[slot #] - Remove a Registered Name", DeleteRegNameSlot},
    {"qv_RegNameList", "- List Registered Names", ShowRegNameList},
    {"qv_Power", "- Display Player Power Information", RequestPower},
    {"qv_Kick", "[slot #] - 'Vote' to kick another player", VoteKick},
    // Keywords.
    {"QV_BIND?", nullptr, SearchBindingsFor},
    {"QV_CVAR=", nullptr, RequestCvarValue},
    {"QV_CVAR?", nullptr, SearchCvarsFor},
    {"QV_PKT", nullptr, SendRawPacket},
    {"QV_NEXTMASTER", nullptr, MakeMasterContactDue},
    {"QV_RCON", nullptr, SendRemoteCommand},
};

// The dispatcher asks here before it tries the settings, so a command wins over a setting of the
// same name. Null is an ordinary result and sends an enabled client's line on to TakeSettingLine.
const CommandDef* FindCommand(const ArgVector& args) {
  for (const CommandDef& c : kCommands) {
    if (args.ArgIs(c.name, 0, false) != 0) return &c;
  }
  return nullptr;
}

// "qv_ver" finds nothing here, though FindCommand accepts it for the qv_Ver row. The pointer
// refers to the constant table, so it stays valid and must not be freed.
const CommandDef* CommandNamed(const char* name) {
  for (const CommandDef& c : kCommands) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

}  // namespace qv
