/*
 * Prints a notice on the player's console and, on request, has the game say it to others. The
 * context's message prefix is saved, swapped for the notice prefix during the print and then put
 * back, so nothing between swap and restore may return early.
 */
#include "console/announce.h"

#include <cstring>

#include "console/console.h"
#include "host/client.h"
#include "support/fixed_text.h"

namespace qv {

namespace {
constexpr auto kNoticePrefix = QV_SCRAMBLED("^1Quorvex Notice");
constexpr auto kNoticeFormat = QV_SCRAMBLED("^3%s");
constexpr auto kBroadcastLead = QV_SCRAMBLED("say");
}  // namespace

void Announce(Client& client, GameContext* context, const char* text, bool broadcast) {
  if (text == nullptr) text = "";
  PlainText prefix(kNoticePrefix);
  // sizeof does not evaluate its operand, so this line is valid with a null context too.
  char saved[sizeof context->messagePrefix];
  if (context != nullptr) {
    std::memcpy(saved, context->messagePrefix, sizeof saved);
    CopyText(context->messagePrefix, sizeof context->messagePrefix, prefix.c_str());
  }
  {
    PlainText format(kNoticeFormat);
    ConsoleMessage(client, context, 1, format.c_str(), text);
  }
  if (context != nullptr) std::memcpy(context->messagePrefix, saved, sizeof saved);

  const GameExtension* extension = client.life.extension;
  if (!broadcast || extension == nullptr || extension->ExtCommand == nullptr) return;
  PlainText lead(kBroadcastLead);
  // With the text "Hi" the command becomes "say ^1Quorvex Notice: Hi".
  FixedText<ConsoleState::kMessageMax> command(lead.c_str());
  command.AppendFormat(" %s", prefix.c_str());
  command.AppendFormat(": %s", text);
  PlainText name(kExtCommandName);
  extension->ExtCommand(name.c_str(), command.c_str());
}

}  // namespace qv
