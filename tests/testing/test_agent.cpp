// A stand-in for the agent module, built by the test suite: the one export `a` answers the
// version query (77) and the start (1) with the version written into this copy of the library
// (testing/agent_files.h), or, in the library as built, with the number in the game's cvar
// test_agent_version (7 when the game has none). It records every other command in the cvar
// test_agent_last: "<code>:<text>". Command 66 fails with an error text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorvex/game_context.h"
#include "testing/test_module_mark.h"

#if defined(_WIN32)
#define QV_AGENT_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_AGENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QV_TEST_MODULE_MARK()

namespace {

std::intptr_t Version(GameContext* context) {
  if (const std::int32_t marked = qv::testing::mark::MarkedVersion(qv_test_version_mark)) return marked;
  if (context == nullptr || context->QueryValue == nullptr) return 7;
  char buffer[256] = "test_agent_version";
  if (context->QueryValue(QV_QUERY_CVAR, buffer) != 0 || buffer[0] == '\0') return 7;
  return std::atoi(buffer);
}

}  // namespace

QV_AGENT_EXPORT std::intptr_t QV_CDECL a(GameContext* context, std::int32_t code, std::int32_t zero, void* pointer) {
  static const char kRefused[] = "agent refused the command";
  if (code == QV_AGENT_VERSION || code == QV_AGENT_START) return Version(context);
  if (context != nullptr && context->ExecCommand != nullptr) {
    char record[300];
    std::snprintf(record, sizeof record, "%d:%s", static_cast<int>(code),
                  pointer ? static_cast<const char*>(pointer) : "");
    context->ExecCommand("test_agent_last", record);
  }
  (void)zero;
  return code == 66 ? reinterpret_cast<std::intptr_t>(kRefused) : 0;
}
