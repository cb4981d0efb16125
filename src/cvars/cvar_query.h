// The server's cvar and key-binding queries ('B') and the player's commands that search and list
// cvars and bindings. Everything is read through the game's QueryValue enumerations
// (QV_QUERY_FIND_BINDING to QV_QUERY_NEXT_CHANGED_CVAR); values of cvars named with "pass" or
// "cdkey" never go into a reply.
#pragma once

#include "net/server_message.h"
#include "quorvex/game_context.h"

namespace qv {

struct Client;

// The 'B' handler: the body is the question's letter, then its argument, as text.
void HandleQueryPacket(Client& client, GameContext* context, const ServerMessage& message);

// Sends kind, the name, " = \"", the value and a quote; nothing for names holding "pass" or
// "cdkey". Kind 'L' switches value reports on.
void CvarValueReply(Client& client, GameContext* context, const char* name, char kind);

// The list replies: one message each, below 1024 characters; entries that do not fit are left
// out but still counted in the closing summary.
void BindSearchReply(Client& client, GameContext* context, const char* text);
void CvarSearchReply(Client& client, GameContext* context, const char* text);
void UserCvarsReply(Client& client, GameContext* context);
void ChangedCvarsReply(Client& client, GameContext* context);

// The player's commands: the same enumerations printed to the console, nothing filtered.
void ShowBindings(Client& client, GameContext* context, const char* text);
void ShowCvarMatches(Client& client, GameContext* context, const char* text);
void ShowUserCvars(Client& client, GameContext* context);
void ShowChangedCvars(Client& client, GameContext* context);

}  // namespace qv
