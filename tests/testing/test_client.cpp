// A stand-in for a new client module (qvclnew.dll), built by the test suite: its `cb` answers the
// version question (QV_CB_VERSION) with the version written into this copy of the library
// (testing/agent_files.h), 1035 in the library as built; every other event gives 0. `ca` does
// nothing.
#include <cstdint>

#include "quorvex/game_context.h"
#include "testing/test_module_mark.h"

#if defined(_WIN32)
#define QV_CLIENT_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_CLIENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QV_TEST_MODULE_MARK()

QV_CLIENT_EXPORT std::intptr_t QV_CDECL cb(GameContext*, std::int32_t code, std::int32_t, char*, std::int32_t) {
  if (code != QV_CB_VERSION) return 0;
  const std::int32_t marked = qv::testing::mark::MarkedVersion(qv_test_version_mark);
  return marked != 0 ? marked : 1035;
}

QV_CLIENT_EXPORT std::intptr_t QV_CDECL ca(GameContext*, std::int32_t) { return 0; }
