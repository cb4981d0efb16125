#include "host/host_interface.h"

#include <cstring>

#include "commands/command_table.h"
#include "commands/settings.h"
#include "console/console.h"
#include "game/game_calls.h"
#include "host/client.h"
#include "host/lifecycle.h"
#include "net/protocol.h"
#include "support/arg_vector.h"
#include "support/scrambled_text.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr auto kAuthTokenBase = QV_SCRAMBLED("Tz4Qm8Vb2Lx7Rc1Nw9Hs5Jd3Fk6Pg0Ay");
constexpr auto kInterfaceFailure = QV_SCRAMBLED("Game Interface Failure");

std::intptr_t TextResult(const char* text) { return reinterpret_cast<std::intptr_t>(text); }

std::intptr_t AuthTokenFromText(Client& client, const char* text) {
  // The numbers are read in place; the game's text is never written.
  ArgVector args(text);
  const std::uint32_t x1 = ParseNumber(args.Arg(1));
  const std::uint32_t x2 = ParseNumber(args.Arg(2));
  const std::uint32_t x3 = ParseNumber(args.Arg(3));
  const std::uint32_t x4 = ParseNumber(args.Arg(4));
  return TextResult(DeriveAuthToken(client, x1, x2, x3, x4));
}

// An empty text matches every name.
bool NameMatches(const char* name, const char* text, std::size_t n) { return n == 0 || EqualNoCaseN(name, text, n); }

}  // namespace

const char* DeriveAuthToken(Client& client, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4) {
  PlainText base(kAuthTokenBase);
  FixedText<33>& token = client.link.authToken;
  token.Set(base.c_str(), 32);
  if (token.Empty()) return token.c_str();
  char* bytes = token.data();
  for (std::uint32_t i = 0; bytes[i] != '\0'; ++i) {
    const std::uint32_t c = static_cast<std::uint8_t>(bytes[i]);
    const std::uint32_t v = c * 0x1Du + i * 0x47u + c * i * 0x05u + x1 * 0x0Bu + x2 * 0x13u + x3 * 0x25u +
                            x4 * 0x35u + 0x6Bu;
    const auto b = static_cast<std::uint8_t>(v & 0xFFu);
    bytes[i] = static_cast<char>(b == 0 ? static_cast<std::uint8_t>(i + 1) : b);
  }
  return token.c_str();
}

namespace {

// Completion offers what has a help text: the player's commands, then the player's settings,
// each in table order. visit(name, help) for every such name that text begins with.
template <typename Visit>
void ForEachOffered(const char* text, std::size_t n, Visit visit) {
  for (const CommandDef& c : kCommands) {
    if (c.help != nullptr && NameMatches(c.name, text, n)) visit(c.name, c.help);
  }
  for (const SettingDef& s : kSettings) {
    if (s.help != nullptr && s.name != nullptr && NameMatches(s.name, text, n)) visit(s.name, s.help);
  }
}

}  // namespace

void CompleteName(Client& client, GameContext* context, char* text) {
  if (text == nullptr) return;
  const std::size_t n = std::strlen(text);
  int matches = 0;
  const char* only = nullptr;
  ForEachOffered(text, n, [&](const char* name, const char*) {
    ++matches;
    only = name;
  });
  if (matches == 1) {
    // The names are all longer than n when they match, and the game leaves room for the rest.
    std::size_t end = n;
    for (const char* rest = only + n; *rest != '\0'; ++rest) text[end++] = *rest;
    text[end++] = ' ';
    text[end] = '\0';
    return;
  }
  if (matches < 2) return;
  ConsoleMessage(client, context, 0, "%s", text);
  ForEachOffered(text, n, [&](const char* name, const char* help) {
    ConsoleMessage(client, context, 0, "%s %s", name, help);
  });
}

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
