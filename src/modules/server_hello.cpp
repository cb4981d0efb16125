#include "modules/server_hello.h"

#include "console/announce.h"
#include "console/console.h"
#include "host/client.h"
#include "modules/agent_module.h"
#include "modules/required_versions.h"
#include "net/auth_token.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "support/arg_vector.h"
#include "support/scrambled_text.h"
#include "support/text_utils.h"
#include "support/ticks.h"

namespace qv {

namespace {

constexpr auto kAcknowledgementFormat = QV_SCRAMBLED("%c%c AUTH");
constexpr auto kBannerFormat = QV_SCRAMBLED("QV Server %c v%d.%03d (A%d C%d.%03d)");
constexpr std::uint32_t kBannerSpacing = 120000;

std::int32_t NumericArg(const ArgVector& args, int i) { return static_cast<std::int32_t>(ParseNumber(args.Arg(i))); }

void RunAutoexec(Client& client, GameContext* context) {
  if (!client.modules.autoexecDone && !client.settings.autoExec.Empty() && client.life.extension != nullptr &&
      client.life.extension->ExtCommand != nullptr) {
    PlainText name(kExtCommandName);
    FixedText<64> command;
    command.Format("exec %s", client.settings.autoExec.c_str());
    client.life.extension->ExtCommand(name.c_str(), command.c_str());
  }
  client.modules.autoexecDone = true;
}

void AnnounceOldServer(Client& client, GameContext* context) {
  const ModuleState& m = client.modules;
  FixedText<64> suffix;
  if (m.requiredClient > 0 && m.requiredClient < kClientVersion) {
    suffix.AppendFormat("C%d.%03d ", m.requiredClient / 1000, m.requiredClient % 1000);
  }
  if (m.requiredAgent > 0 && m.requiredAgent < m.agentVersion) suffix.AppendFormat("A%d", m.requiredAgent);
  if (suffix.Empty()) return;
  FixedText<128> notice("^7Quorvex Reports QV Server Running Old Version ");
  notice.Append(suffix.c_str());
  Announce(client, context, notice.c_str(), true);
}

}  // namespace

void HandleServerHello(Client& client, GameContext* context, const ServerMessage& message) {
  ModuleState& m = client.modules;
  const char* body = message.body;
  const std::uint32_t now = client.platform.TickCount();
  RunAutoexec(client, context);

  ArgVector args(body);
  m.serverKind = body != nullptr ? static_cast<std::int32_t>(static_cast<signed char>(body[0])) : 0;
  m.serverBuild = NumericArg(args, 1);
  m.requiredClient = NumericArg(args, 2);
  m.requiredAgent = NumericArg(args, 3);
  for (int i = 0; i < 4; ++i) context->authNumbers[i] = NumericArg(args, 4 + i);

  char guid[33];
  args.CopyArg(guid, sizeof guid, 8, 32);
  if (guid[0] == '\0') {
    m.assignedGuid.Set("?");
  } else {
    m.assignedGuid.Set(guid);
    if (!m.guidAnnounced) {
      ConsoleMessage(client, context, 0, "QV Server assigned guid = %s", m.assignedGuid.c_str());
      m.guidAnnounced = true;
    }
  }

  AnnounceOldServer(client, context);

  if (context->authNumbers[0] != m.lastServerId) {
    if (m.lastBanner == 0 || Elapsed(now, m.lastBanner) > kBannerSpacing) {
      PlainText format(kBannerFormat);
      ConsoleMessage(client, context, 0, format.c_str(), m.serverKind, m.serverBuild / 1000, m.serverBuild % 1000,
                     m.requiredAgent, m.requiredClient / 1000, m.requiredClient % 1000);
      m.lastBanner = now;
    }
    m.lastServerId = context->authNumbers[0];
    client.link.authToken.Clear();
  }

  if (m.agentVersion < 1) AgentRefresh(client, context, false);

  if (m.requiredClient == kClientVersion && m.requiredAgent == m.agentVersion) {
    const std::int32_t* n = context->authNumbers;
    DeriveAuthToken(client.link, static_cast<std::uint32_t>(n[0]), static_cast<std::uint32_t>(n[1]),
                    static_cast<std::uint32_t>(n[2]), static_cast<std::uint32_t>(n[3]));
    PlainText format(kAcknowledgementFormat);
    FixedText<16> acknowledgement;
    acknowledgement.Format(format.c_str(), 'D', kPlatformLetter);
    SendTextToServer(client, context, acknowledgement.c_str());
    m.distressCount = 0;
    client.install.Abandon();  // nothing is wanted any more
    return;
  }
  InstallRequiredVersions(client, context, now);
}

}  // namespace qv
