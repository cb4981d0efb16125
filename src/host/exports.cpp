// The library's two exports. They own the one process-wide Client, made on the first call, and
// forward to its entry functions. Both run on the game's thread. No exception leaves them:
// nothing in the client throws (the product is built without exceptions).
#include <cstdint>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "platform/platform.h"
#include "quorvex/game_context.h"

#if defined(_WIN32)
#define QV_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The publisher key this library was built with (the build's QV_PUBLISHER_KEY): with one, no
// module loads unless that key signed it.
#if defined(QV_PUBLISHER_KEY_TEXT)
constexpr char kBuiltInPublisherKey[] = QV_PUBLISHER_KEY_TEXT;
#else
constexpr char kBuiltInPublisherKey[] = "";
#endif

qv::Client& TheClient() {
  static qv::Client client(qv::SystemPlatform(), qv::ParsePublisherKey(kBuiltInPublisherKey));
  return client;
}

}  // namespace

QV_EXPORT std::intptr_t QV_CDECL cb(GameContext* context, std::int32_t code, std::int32_t length, char* data,
                                    std::int32_t retries) {
  return qv::HandleEvent(TheClient(), context, code, length, data, retries);
}

QV_EXPORT std::intptr_t QV_CDECL ca(GameContext* context, std::int32_t budget) {
  return qv::RunFrame(TheClient(), context, budget);
}
