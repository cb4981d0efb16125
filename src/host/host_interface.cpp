#include "host/host_interface.h"

#include "commands/name_completion.h"
#include "console/console.h"
#include "game/game_calls.h"
#include "host/client.h"
#include "host/lifecycle.h"
#include "net/auth_token.h"
#include "net/protocol.h"
#include "support/arg_vector.h"
#include "support/scrambled_text.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr auto kInterfaceFailure = QV_SCRAMBLED("Game Interface Failure");

std::intptr_t TextResult(const char* text) { return reinterpret_cast<std::intptr_t>(text); }

std::intptr_t AuthTokenFromText(Client& client, const char* text) {
  // The numbers are read in place; the game's text is never written.
  ArgVector args(text);
  const std::uint32_t x1 = ParseNumber(args.Arg(1));
  const std::uint32_t x2 = ParseNumber(args.Arg(2));
  const std::uint32_t x3 = ParseNumber(args.Arg(3));
  const std::uint32_t x4 = ParseNumber(args.Arg(4));
  return TextResult(DeriveAuthToken(client.link, x1, x2, x3, x4));
}

}  // namespace

std::intptr_t HandleEvent(Client& client, GameContext* context, std::int32_t code, std::int32_t length, char* data,
                          std::int32_t retries) {
  if (code <= QV_CB_LAST_QUEUED) {
    if (!StartUp(client, context)) {
      PlainText failure(kInterfaceFailure);
      ConsoleMessage(client, context, 0, "(A) %s", failure.c_str());
      return TextResult(kStartupFailedText);
    }
    if (const char* overflow = client.queue.Append(code, length, data, retries)) return TextResult(overflow);
    if (code == QV_CB_CONSOLE_LINE) client.scheduler.lastRun = 0;
    return 0;
  }
  switch (code) {
    case QV_CB_VERSION:
      return kClientVersion;
    case QV_CB_AUTH_TOKEN:
      return AuthTokenFromText(client, data);
    case QV_CB_FIXED_19:
    case QV_CB_FIXED_20:
    case QV_CB_FIXED_21:
      return QV_CB_FIXED_ANSWER;
    case QV_CB_COMPLETE:
      CompleteName(client, context, data);
      return 0;
    case QV_CB_IS_ENABLED: {
      char value[kQueryBufferSize];
      GameCvar(context, "cl_quorvex", value);
      return value[0] == '1' && client.life.enabled ? 1 : 0;
    }
    case QV_CB_ENABLE:
      Enable(client, context);
      return 0;
    case QV_CB_DISABLE:
      Disable(client, context);
      return 0;
    case QV_CB_ENABLE_STATE:
      return client.life.enabled ? 0 : QV_CB_NOT_ENABLED;
    default:
      return 0;
  }
}

}  // namespace qv
