// The screenshot stages that are not built yet. Each engineer building a stage moves its
// function out of this file into the stage's own .cpp.
#include "host/client.h"
#include "screenshot/png_encoder.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screenshot_store.h"
#include "screenshot/stamp.h"

namespace qv {

int CaptureSurface(Client&, GameContext*, ScreenImage&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t, char*) {
  return 0;
}
int CaptureReadBack(Client&, GameContext*, ScreenImage&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, char*) {
  return 0;
}

}  // namespace qv
