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
  if (code <= 16) {
    if (!StartUp(client, context)) {
      PlainText failure(kInterfaceFailure);
      ConsoleMessage(client, context, 0, "(A) %s", failure.c_str());
      return TextResult(kStartupFailedText);
    }
    if (const char* overflow = client.queue.Append(code, length, data, retries)) return TextResult(overflow);
    if (code == 14) client.scheduler.lastRun = 0;
    return 0;
  }
  switch (code) {
    case 17:
      return kClientVersion;
    case 18:
      return AuthTokenFromText(client, data);
    case 19:
    case 20:
    case 21:
      return 90000;
    case 51:
      CompleteName(client, context, data);
      return 0;
    case 113: {
      char value[kQueryBufferSize];
      GameCvar(context, "cl_quorvex", value);
      return value[0] == '1' && client.life.enabled ? 1 : 0;
    }
    case 117:
      Enable(client, context);
      return 0;
    case 118:
      Disable(client, context);
      return 0;
    case 119:
      return client.life.enabled ? 0 : -2;
    default:
      return 0;
  }
}

}  // namespace qv
