#include "host/connection_tracking.h"

#include <cstring>

#include "console/console.h"
#include "game/game_calls.h"
#include "host/client.h"
#include "modules/required_versions.h"
#include "net/outgoing.h"
#include "regnames/registered_names.h"
#include "scans/integrity_scans.h"
#include "support/fixed_text.h"
#include "support/scrambled_text.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr auto kGameVersionCvar = QV_SCRAMBLED("version");
constexpr auto kGameVersionDefault = QV_SCRAMBLED("Unknown");
constexpr auto kNoServerAddress = QV_SCRAMBLED("none");
constexpr auto kConnectFormat = QV_SCRAMBLED("QV Client Connected to %s");
constexpr auto kDisconnectMessage = QV_SCRAMBLED("QV Client Not Connected to a Server");
constexpr auto kAnnounceFormat = QV_SCRAMBLED("%c%c %s");

}  // namespace

void TrackConnection(Client& client, GameContext* context, std::uint32_t now) {
  if (!client.life.started) return;
  if (client.life.gameVersion.Empty()) {
    PlainText cvar(kGameVersionCvar);
    char value[kQueryBufferSize];
    GameCvar(context, cvar.c_str(), value);
    if (value[0] == '\0') {
      PlainText fallback(kGameVersionDefault);
      client.life.gameVersion.Set(fallback.c_str());
    } else {
      client.life.gameVersion.Set(value);
    }
    ConsoleMessage(client, context, 0, "Game Version [%s]", client.life.gameVersion.c_str());
  }
  char address[kQueryBufferSize];
  address[0] = '\0';
  GameQuery(context, QV_QUERY_SERVER_ADDRESS, address);
  if (std::strcmp(address, client.life.serverAddress.c_str()) == 0) return;

  client.life.serverAddress.Set(address);
  PlainText none(kNoServerAddress);
  client.life.connected = !EqualNoCase(address, none.c_str());
  client.modules.ResetForServer(client.life.connected);
  DropInstallation(client);
  ScanResetForServer(client, context);
  client.rules.ResetForServer();
  ReloadRegNamesForServer(client, context);
  if (!client.life.connected) {
    PlainText message(kDisconnectMessage);
    ConsoleMessage(client, context, 0, "%s", message.c_str());
    return;
  }
  PlainText connectFormat(kConnectFormat);
  ConsoleMessage(client, context, 0, connectFormat.c_str(), client.life.serverAddress.c_str());
  PlainText announceFormat(kAnnounceFormat);
  FixedText<64> announcement;
  announcement.Format(announceFormat.c_str(), 'B', 'M', client.link.playerGuid.c_str());
  SendToServer(client, context, announcement.Length() + 1, announcement.c_str());
  client.link.ResetForServer();
  (void)now;
}

}  // namespace qv
