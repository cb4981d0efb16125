#include "commands/command_table.h"

#include "commands/settings.h"

namespace qv {

const CommandName kCommands[kCommandCount] = {
    {"qv_cl_Enable", "- Enable Quorvex"},
    {"qv_cl_Disable", "- Disable Quorvex"},
    {"qv_Load", "[filename] - Load QV config file"},
    {"qv_Ver", "- Display current QV Client version information"},
    {"qv_Plist", "- Dispaly list of currently connected players"},
    {"qv_SsOptions", "- Set local QV screenshot options"},
    {"qv_GetSs", "- Capture local QV screenshot to a file"},
    {"qv_CvarList", "- Display list of server-required Cvar Ranges"},
    {"qv_CvarVal", "[Cvar name] - Display server-side Cvar value"},
    {"qv_BindSrch", "[text] - Display key bindings containing text"},
    {"qv_CvarSrch", "[text] - Display Cvars containing text"},
    {"qv_CvarUser", "- Display local user-created Cvars"},
    {"qv_CvarChanged", "- Display local Cvars not = default value"},
    {"qv_WriteCfg", "[filename (default=qvcl.cfg) - Save settings"},
    {"qv_RegNameFull", "[match] [password] - Add Registered Name"},
    {"qv_RegNamePartial", "[match] [password] - Add Registered Partial Name"},
    {"qv_RegNameDel", "[slot #] - Remove a Registered Name"},
    {"qv_RegNameList", "- List Registered Names"},
    {"qv_Power", "- Display Player Power Information"},
    {"qv_Kick", "[slot #] - 'Vote' to kick another player"},
};

const SettingName kPlayerSettings[kPlayerSettingCount] = {
    {"qv_MsgPrefix", "[QV Message Prefix (default=^5Quorvex Client)]"},
    {"qv_Security", "[0=No, 1=Yes (default=1)]"},
    {"qv_Sleep", "[# of Milliseconds (default=250)]"},
    {"qv_LogToFile", "[0=No, 1=Yes (default=0)]"},
    {"qv_SsLog", "[0=No, 1=Yes (default=1)]"},
    {"qv_SsSave", "[0=No, 1=Yes (default=0)]"},
    {"qv_RegNameFn", "[Filename for Registered Names]"},
    {"qv_RegNamePw", "[Encryption Key for RegName Files]"},
    {"qv_LogUser", "[remote_log_username]"},
    {"qv_LogPw", "[remote_log_password]"},
    {"qv_LogAddr", "[remote_log_address]"},
    {"qv_LogPort", "[remote_log_port]"},
};

}  // namespace qv
