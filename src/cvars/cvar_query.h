// The server's cvar and key-binding queries ('B') and the player's commands that search and list
// cvars and bindings.
#pragma once

#include "quorvex/game_context.h"

namespace qv {

struct Client;

void HandleQueryPacket(Client& client, GameContext* context, char* body);
// Sends kind, the name, " = \"", the value and a quote; nothing for names holding "pass" or
// "cdkey". Kind 'L' switches value reports on.
void CvarValueReply(Client& client, GameContext* context, const char* name, char kind);
void SearchBindings(Client& client, GameContext* context, const char* text);
void SearchCvars(Client& client, GameContext* context, const char* text);
void ListUserCvars(Client& client, GameContext* context);
void ListChangedCvars(Client& client, GameContext* context);

}  // namespace qv
