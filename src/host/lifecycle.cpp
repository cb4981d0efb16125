#include "host/lifecycle.h"

#include <cstring>
#include <initializer_list>

#include "commands/config_files.h"
#include "console/console.h"
#include "cvars/cvar_query.h"
#include "cvars/cvar_rules.h"
#include "game/game_calls.h"
#include "game/work_budget.h"
#include "host/client.h"
#include "host/frame_scheduler.h"
#include "modules/agent_module.h"
#include "net/outgoing.h"
#include "net/protocol.h"
#include "scans/integrity_scans.h"
#include "screenshot/screenshot_tasks.h"
#include "support/scrambled_text.h"
#include "support/secure_draws.h"
#include "support/seeded_md5.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr auto kMagicMessage = QV_SCRAMBLED("Incompatible Game Interface");
constexpr auto kExtensionMessage = QV_SCRAMBLED("Game Extension Not Present %s");
constexpr auto kNoSecureSourceMessage = QV_SCRAMBLED("QV ERROR: No Secure Random Source");

// Gives HexDigest the calling convention the game expects of a function pointer in its context.
const char* QV_CDECL HexDigestForGame(const void* data, std::uint32_t length, std::uint32_t seed) {
  return HexDigest(data, length, seed);
}

// Looks at the first character only, so "1" and "10" both count; a missing cvar reads as empty and
// does not.
bool CvarIsOne(GameContext* context) {
  char value[kQueryBufferSize];
  GameCvar(context, "cl_quorvex", value);
  return value[0] == '1';
}

void TakeExtension(Client& client, GameContext* context) {
  if (client.life.extensionTaken) return;
  // Set before the signature is checked, so the check and its message happen once per process.
  client.life.extensionTaken = true;
  if (context->extension.signature == QV_EXTENSION_SIGNATURE) {
    // Points into the game's context, which therefore has to stay in place as long as the client
    // uses the extension.
    client.life.extension = &context->extension;
    return;
  }
  client.life.extension = nullptr;
  PlainText format(kExtensionMessage);
  ConsoleMessage(client, context, 0, format.c_str(), "(A)");
}

}  // namespace

void ComputeClientDirectory(Client& client, GameContext* context) {
  char* directory = context->clientDirectory;
  constexpr std::size_t kFieldSize = sizeof context->clientDirectory;
  // Without QueryValue the directory already in the context's field is kept and becomes the home.
  if (context->QueryValue != nullptr) {
    char value[kQueryBufferSize];
    GameCvar(context, "fs_homepath", value);
    FixedText<261> home;
    if (value[0] == '\0') {
      char current[256];
      // If the current directory cannot be read either, home ends up as the relative "qv\".
      if (!client.platform.CurrentDirectory(current, sizeof current)) current[0] = '\0';
      home.Set(current);
    } else {
      home.Set(value);
    }
    // Adds a separator only where one is missing: "C:\game" and "C:\game\" both lead to
    // "C:\game\qv\".
    if (!home.Empty() && home.c_str()[home.Length() - 1] != '\\') home.AppendChar('\\');
    home.Append("qv\\");
    CopyText(directory, kFieldSize, home.c_str());
  }
  // The field belongs to the game and may not have been written above, so it is terminated before
  // home is read from it.
  directory[kFieldSize - 1] = '\0';
  client.life.home.Set(directory);
}

namespace {

void MakeDirectories(Client& client) {
  FixedText<261> path(client.life.home.c_str());
  if (path.Length() > 0 && path.c_str()[path.Length() - 1] == '\\') {
    path.data()[path.Length() - 1] = '\0';
    path.Sync();
  }
  // The parent comes first, because the three subdirectories are made inside it.
  client.platform.MakeDirectory(path.c_str());
  for (const char* sub : {"scrnshot", "dll", "htm"}) client.platform.MakeDirectory(HomeFile(client, sub));
}

// The nonce from the platform's secure source, in the alphabet and the length range the
// masters know: 8 to 15 characters of codes 33 to 132, a '"' written as 'X' (so 'X' comes twice
// as often as the others, as it always has). False when the source failed.
bool MakeMasterNonce(Platform& platform, FixedText<16>* nonce) {
  SecureDraws draws(platform);
  std::uint32_t extra = 0;
  if (!draws.Below(8, &extra)) return false;
  const std::size_t length = 8 + extra;
  char text[16];
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t code = 0;
    if (!draws.Below(100, &code)) return false;
    code += 33;
    text[i] = static_cast<char>(code == '"' ? 'X' : code);
  }
  text[length] = '\0';
  nonce->Set(text);
  volatile char* wipe = text;
  for (std::size_t i = 0; i < sizeof text; ++i) wipe[i] = 0;
  return true;
}

// The draws of the pseudo-random generator that a nonce made from it would take (its length,
// then one per character), taken and dropped: the draws after it, none of them a secret, stay
// where they were.
void PassOverNonceDraws(Random& random) {
  const int length = 8 + random.Draw() % 8;
  for (int i = 0; i < length; ++i) random.Draw();
}

}  // namespace

void PrepareAhead(Client& client, GameContext* context) {
  // A null context or a wrong magic leaves the flag unset, so a later call can still do the work.
  if (client.life.displayAhead || context == nullptr || context->magic != QV_GAME_MAGIC) return;
  client.life.displayAhead = true;
  client.platform.Display().PrepareAhead();
}

bool StartUp(Client& client, GameContext* context) {
  if (client.life.started) return true;
  if (!CvarIsOne(context)) return true;
  client.life.enabled = true;
  if (context->magic != QV_GAME_MAGIC) {
    PlainText message(kMagicMessage);
    ConsoleMessage(client, context, 0, "%s (%X)", message.c_str(), static_cast<unsigned>(context->magic & 0xFFFFu));
    return false;
  }
  ScanPrepare(client, context);
  TakeExtension(client, context);
  // The secrets first: without them the client does not start (and tries again at the next
  // call), and what start-up does after this point is then never done twice.
  FixedText<16> nonce;
  std::uint32_t key = 0;
  if (!MakeMasterNonce(client.platform, &nonce) || !MakePacketKey(client.platform, &key)) {
    if (!client.life.secretsFailureShown) {
      PlainText message(kNoSecureSourceMessage);
      ConsoleMessage(client, context, 0, "%s", message.c_str());
      client.life.secretsFailureShown = true;
    }
    return false;
  }
  const std::uint32_t now = client.platform.TickCount();
  client.random.Seed(now);
  ComputeClientDirectory(client, context);
  MakeDirectories(client);
  for (const char* log : {"qvclev.log", "qvclpkt.log", "qvagpkt.log", "qvclsend.log"}) {
    const char* path = HomeFile(client, log);
    if (client.platform.FileExists(path)) client.platform.RemoveFile(path);
  }
  context->HexDigest = &HexDigestForGame;
  client.link.playerGuid.Set(HexDigest(
      context->playerIdentity, static_cast<std::uint32_t>(strnlen(context->playerIdentity, 32)), kPlayerGuidSeed));
  LoadDefaultConfig(client, context);
  client.masters.nonce.Set(nonce.c_str());
  PassOverNonceDraws(client.random);
  PrepareAhead(client, context);  // when an event, not a frame, starts the client
  RunStartupScreenshot(client, context, now);
  client.link.packetKey = key;
  PassOverPacketKeyDraws(client.random);
  client.masters.contactIndex = client.random.Draw() % 4;
  WorkBudget startupWork(client.platform, static_cast<std::uint32_t>(client.settings.frameBudget));
  PeriodicPass(client, context, startupWork);
  ScanPrepareTables(client, context);
  client.life.started = true;
  AgentRefresh(client, context, true);
  PrintVersion(client, context);
  return true;
}

void PrintVersion(Client& client, GameContext* context) {
  // The version is a single number whose last three digits are the minor part: 3007 prints as
  // v3.007.
  ConsoleMessage(client, context, 0, "Quorvex Client (v%d.%03d | A%d) %s", kClientVersion / 1000, kClientVersion % 1000,
                 client.modules.agentVersion, client.life.enabled ? "Enabled" : "**DISABLED**");
}

// The configuration is loaded only on the change from disabled to enabled; a repeated call just
// sets the cvar again. Start-up is not done here but left to the next event or frame.
void Enable(Client& client, GameContext* context) {
  GameExec(context, "set_cl_quorvex", "1");
  const bool wasEnabled = client.life.enabled;
  client.life.enabled = true;
  if (!wasEnabled) LoadDefaultConfig(client, context);
}

// Changes the game's cvar and leaves life.enabled as it is, so the running client carries on until
// the game is restarted.
void Disable(Client& client, GameContext* context) {
  GameExec(context, "set_cl_quorvex", "0");
  ConsoleMessage(client, context, 0, "%s", "The Quorvex Client will be disabled the NEXT TIME upon startup.");
}

}  // namespace qv
