#include "cvars/cvar_query.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/console.h"
#include "game/game_calls.h"
#include "host/client.h"
#include "net/outgoing.h"
#include "regnames/registered_names.h"
#include "scans/integrity_scans.h"
#include "support/byte_io.h"
#include "support/fixed_text.h"
#include "support/text_utils.h"

namespace qv {

namespace {

constexpr std::size_t kReplyBuffer = 1025;   // a list reply and its NUL
constexpr std::size_t kReplyLimit = 1024;    // list replies stay below this many characters
// The checks count the name but not its two quotes and blank, so a list can reach 989 + 3 = 992
// characters. The longest summary, "[2147483647 changed cvars found]", adds 32, which makes 1024
// and exactly fills kReplyBuffer with the NUL.
constexpr std::size_t kCvarListLimit = 990;  // cvar lists stop early, leaving room for the summary
constexpr char kPlaceholder = '?';           // stands for the message letter while a reply grows
// A name the game points at is read no further than this: longer never fits a reply.
constexpr std::size_t kGameNameMax = kReplyLimit;

// Where an enumeration's results go.
enum class Sink { kConsole, kServer };

// A reply for the server, built behind a placeholder first character so that the length limits
// count the message letter that replaces it.
class Reply {
 public:
  Reply() { text_.AppendChar(kPlaceholder); }
  std::size_t Length() const { return text_.Length(); }
  void Append(const char* text) { text_.Append(text); }
  void AppendFormat(const char* format, ...) QV_PRINTF(2, 3) {
    char piece[kReplyBuffer];
    std::va_list args;
    va_start(args, format);
    FormatTextV(piece, sizeof piece, format, args);
    va_end(args);
    text_.Append(piece);
  }
  // Overwriting the first character leaves the length unchanged, so no Sync is needed. The NUL is
  // sent as part of the message, hence the + 1.
  void Send(Client& client, GameContext* context, char letter) {
    text_.data()[0] = letter;
    SendToServer(client, context, text_.Length() + 1, text_.c_str());
  }

 private:
  FixedText<kReplyBuffer> text_;
};

// Looks for the words anywhere in the text, so a harmless name such as "compass" is withheld as
// well.
bool HoldsSecret(const char* text) {
  return FindText(text, "pass", false) != nullptr || FindText(text, "cdkey", false) != nullptr;
}

// Gives the ending for every count but one: 1 yields "match", while 0 and 2 yield "matches".
const char* Ending(std::int32_t count, const char* plural) { return count == 1 ? "" : plural; }

// Returns int because the "%.*s" precision takes one; that precision also keeps the formatter from
// reading beyond the bound.
int BoundedLength(const char* text) {
  std::size_t n = 0;
  while (n < kGameNameMax && text[n] != '\0') ++n;
  return static_cast<int>(n);
}

// QV_QUERY_NEXT_CVAR_FLAGS and QV_QUERY_NEXT_CHANGED_CVAR answer with a pointer to a name the game
// owns; null at the end of its list.
// REQUIRES: buffer has kQueryBufferSize bytes.
const char* NextCvarName(GameContext* context, std::int32_t code, char* buffer) {
  // Emptied before each call, so that flags or text of the previous cvar cannot be taken for this
  // one's. The call passes no position: the game keeps the place in the list, and the callers loop
  // until null.
  buffer[0] = '\0';
  if (context == nullptr || context->QueryValue == nullptr) return nullptr;  // no list to walk
  return reinterpret_cast<const char*>(GameQuery(context, code, buffer));
}

void SearchBindings(Client& client, GameContext* context, const char* text, Sink sink) {
  Reply reply;
  std::int32_t matches = 0;
  std::int32_t key = 0;
  char binding[kQueryBufferSize];
  char keyName[kQueryBufferSize];
  for (;;) {
    FormatText(binding, sizeof binding, "%d %s", key, text);
    if (GameQuery(context, QV_QUERY_FIND_BINDING, binding) != 0) break;
    const std::int32_t found = ReadDecimal(binding);
    // Negative ends the search; so does a key before the start, which would never end it.
    if (found < key) break;
    key = found;
    ++matches;
    FormatText(keyName, sizeof keyName, "%d", key);
    if (GameQuery(context, QV_QUERY_KEY_NAME, keyName) != 0) break;
    FormatText(binding, sizeof binding, "%d", key);
    if (GameQuery(context, QV_QUERY_BINDING, binding) != 0) break;
    if (sink == Sink::kConsole) {
      ConsoleMessage(client, context, 0, "%s = %s", keyName, binding);
    } else if (HoldsSecret(binding) || HoldsSecret(keyName)) {
      // A binding may hold a password ("rconpassword ..."): held back from the server as the
      // cvar search holds back such lines, and not counted either.
      --matches;
    } else {
      char entry[2 * kQueryBufferSize + 8];
      const std::size_t length = FormatText(entry, sizeof entry, "[%s = %s] ", keyName, binding);
      if (reply.Length() + length < kReplyLimit) reply.Append(entry);
    }
    if (key == INT32_MAX) break;
    ++key;
  }
  if (sink == Sink::kConsole) {
    ConsoleMessage(client, context, 0, "\"%s\" found in %d key binding%s", text, matches, Ending(matches, "s"));
    return;
  }
  char summary[64];
  const std::size_t length =
      FormatText(summary, sizeof summary, "[%d key binding match%s found]", matches, Ending(matches, "es"));
  if (reply.Length() + length < kReplyLimit) reply.Append(summary);
  reply.Send(client, context, 'A');
}

void SearchCvars(Client& client, GameContext* context, const char* text, Sink sink) {
  Reply reply;
  std::int32_t matches = 0;
  char line[kQueryBufferSize];
  for (;;) {
    CopyText(line, sizeof line, text);
    if (GameQuery(context, QV_QUERY_NEXT_CVAR_LINE, line) != 0 || line[0] == '\0') break;
    if (sink == Sink::kConsole) {
      ++matches;
      ConsoleMessage(client, context, 0, "%s", line);
      continue;
    }
    // The game's line may carry a secret's value: such lines never leave, nor are counted.
    if (HoldsSecret(line)) continue;
    ++matches;
    if (reply.Length() + std::strlen(line) < kCvarListLimit) reply.AppendFormat("\"%s\" ", line);
  }
  if (sink == Sink::kConsole) {
    ConsoleMessage(client, context, 0, "\"%s\" found in %d cvar%s", text, matches, Ending(matches, "s"));
    return;
  }
  reply.AppendFormat("[%d cvar match%s found]", matches, Ending(matches, "es"));
  reply.Send(client, context, 'Q');
}

// Flags of a cvar the player created: 0x80 set, 0x01, 0x10 and 0x40 clear.
constexpr std::uint32_t kUserFlagMask = 0xD1;
// Bits outside the mask do not matter: flags 0x82 pass, since 0x82 & 0xD1 is 0x80, while 0x81
// fails because 0x01 is set.
constexpr std::uint32_t kUserFlags = 0x80;

bool IsUserCvar(const char* flags) { return (ParseNumber(flags) & kUserFlagMask) == kUserFlags; }
// The game gives a changed cvar's shown value, and an empty text for one that is not changed.
bool IsChangedCvar(const char* shown) { return shown[0] != '\0'; }

// One of the two cvar lists: the query that walks the game's cvars with the detail it gives for
// each, the filter on that detail, and the words of the lines that show the list. The console
// shows the changed cvars with their values; the server gets names only.
struct CvarList {
  std::int32_t query;
  bool (*keeps)(const char* detail);
  bool consoleShowsDetail;
  const char* consoleNoun;  // "%d <noun> cvar(s) found" on the console
  const char* serverNoun;   // "[%d <noun> cvar(s) found]" to the server
};

constexpr CvarList kUserCvars{QV_QUERY_NEXT_CVAR_FLAGS, &IsUserCvar, false, "User-defined", "user"};
constexpr CvarList kChangedCvars{QV_QUERY_NEXT_CHANGED_CVAR, &IsChangedCvar, true, "Changed", "changed"};

void ListCvars(Client& client, GameContext* context, const CvarList& list, Sink sink) {
  Reply reply;
  std::int32_t count = 0;
  char detail[kQueryBufferSize];
  while (const char* name = NextCvarName(context, list.query, detail)) {
    if (name[0] == '\0' || !list.keeps(detail)) continue;
    ++count;
    const int length = BoundedLength(name);
    if (sink == Sink::kConsole) {
      if (list.consoleShowsDetail) {
        ConsoleMessage(client, context, 0, "%.*s %s", length, name, detail);
      } else {
        ConsoleMessage(client, context, 0, "%.*s", length, name);
      }
    } else if (reply.Length() + static_cast<std::size_t>(length) < kCvarListLimit) {
      reply.AppendFormat("\"%.*s\" ", length, name);
    }
  }
  if (sink == Sink::kConsole) {
    ConsoleMessage(client, context, 0, "%d %s cvar%s found", count, list.consoleNoun, Ending(count, "s"));
    return;
  }
  reply.AppendFormat("[%d %s cvar%s found]", count, list.serverNoun, Ending(count, "s"));
  reply.Send(client, context, 'Q');
}

const char* OrEmpty(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

void HandleQueryPacket(Client& client, GameContext* context, const ServerMessage& message) {
  ScanStep(client, context);
  const char* body = message.body;
  if (body == nullptr) return;
  // One letter names the question; the rest of the text is its argument.
  ByteReader fields(body, std::strlen(body));
  std::uint8_t question = 0;
  fields.ReadU8(&question);
  const char* argument = body + fields.Position();
  switch (question) {
    case 'A':
      CvarValueReply(client, context, argument, 'M');
      break;
    case 'B':
      CvarValueReply(client, context, argument, 'L');
      break;
    case 'E':
      BindSearchReply(client, context, argument);
      break;
    case 'F':
      CvarSearchReply(client, context, argument);
      break;
    case 'G':
      UserCvarsReply(client, context);
      break;
    case 'H':
      ChangedCvarsReply(client, context);
      break;
    case 'I':
      ReportRegNames(client, context);
      break;
    default:
      break;
  }
}

void CvarValueReply(Client& client, GameContext* context, const char* name, char kind) {
  name = OrEmpty(name);
  if (HoldsSecret(name)) return;
  char value[kQueryBufferSize];
  CopyText(value, sizeof value, name);
  FixedText<kReplyBuffer> text;
  text.AppendChar(kPlaceholder);
  text.Append(value);
  text.Append(" = \"");
  if (GameQuery(context, QV_QUERY_CVAR, value) == 0) text.Append(value);
  text.AppendChar('"');
  text.data()[0] = kind;
  if (kind == 'L') client.rules.StartValueReports();
  SendToServer(client, context, text.Length() + 1, text.c_str());
}

void BindSearchReply(Client& client, GameContext* context, const char* text) {
  SearchBindings(client, context, OrEmpty(text), Sink::kServer);
}
void CvarSearchReply(Client& client, GameContext* context, const char* text) {
  SearchCvars(client, context, OrEmpty(text), Sink::kServer);
}
void UserCvarsReply(Client& client, GameContext* context) { ListCvars(client, context, kUserCvars, Sink::kServer); }
void ChangedCvarsReply(Client& client, GameContext* context) {
  ListCvars(client, context, kChangedCvars, Sink::kServer);
}

void ShowBindings(Client& client, GameContext* context, const char* text) {
  SearchBindings(client, context, OrEmpty(text), Sink::kConsole);
}
void ShowCvarMatches(Client& client, GameContext* context, const char* text) {
  SearchCvars(client, context, OrEmpty(text), Sink::kConsole);
}
void ShowUserCvars(Client& client, GameContext* context) { ListCvars(client, context, kUserCvars, Sink::kConsole); }
void ShowChangedCvars(Client& client, GameContext* context) {
  ListCvars(client, context, kChangedCvars, Sink::kConsole);
}

}  // namespace qv
