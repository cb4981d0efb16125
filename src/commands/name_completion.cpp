#include "commands/name_completion.h"

#include <cstring>

#include "commands/command_table.h"
#include "commands/settings.h"
#include "console/console.h"
#include "support/text_utils.h"

namespace qv {

namespace {

// An empty text matches every name.
bool NameMatches(const char* name, const char* text, std::size_t n) { return n == 0 || EqualNoCaseN(name, text, n); }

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
  ForEachOffered(text, n,
                 [&](const char* name, const char* help) { ConsoleMessage(client, context, 0, "%s %s", name, help); });
}

}  // namespace qv
