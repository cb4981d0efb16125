/* The public header as a host includes it: it must compile cleanly as C (C99, C11) and as C++
 * (C++98 to C++17) with every warning an error, and name one GameContext type for the agent entry
 * and the record. */
#include "quorvex/game_context.h"

static intptr_t QV_CDECL AgentEntry(GameContext* context, int32_t code, int32_t zero, void* pointer) {
  (void)zero;
  (void)pointer;
  return context != NULL && context->magic == QV_GAME_MAGIC ? code : 0;
}

QvAgentEntryFn qv_c_agent_entry = AgentEntry;
