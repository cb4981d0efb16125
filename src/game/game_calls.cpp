#include "game/game_calls.h"

#include "support/fixed_text.h"

namespace qv {

void GamePrint(GameContext* context, const char* text, int flags) {
  if (context != nullptr && context->ConsolePrint != nullptr) context->ConsolePrint(text, flags);
}

void GameExec(GameContext* context, const char* name, const char* arguments) {
  if (context != nullptr && context->ExecCommand != nullptr) context->ExecCommand(name, arguments);
}

void GameSendPacket(GameContext* context, std::int32_t& sent, std::int32_t length, const void* bytes) {
  if (context != nullptr && context->SendPacket != nullptr) context->SendPacket(length, bytes);
  ++sent;
}

void GameSendTo(GameContext* context, std::int32_t& sent, const char* address, std::int32_t port, std::int32_t length,
                const void* bytes) {
  if (context != nullptr && context->SendTo != nullptr) context->SendTo(address, port, length, bytes);
  ++sent;
}

std::intptr_t GameQuery(GameContext* context, std::int32_t code, char* buffer) {
  if (context == nullptr || context->QueryValue == nullptr) {
    buffer[0] = '\0';
    return -1;
  }
  const std::intptr_t result = context->QueryValue(code, buffer);
  buffer[kQueryBufferSize - 1] = '\0';
  return result;
}

void GameCvar(GameContext* context, const char* name, char* value) {
  CopyText(value, kQueryBufferSize, name);
  if (GameQuery(context, QV_QUERY_CVAR, value) != 0) value[0] = '\0';
}

}  // namespace qv
