// The real display of the native build: the process that calls the client stands for the game,
// whose window is in front, but there is no DirectDraw, so the capture reports the DDraw failure
// that sends the task to the game's own read-back.
#include <gtest/gtest.h>

#include <cstring>

#include "host/client.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screen_image.h"
#include "sim/sim_game.h"

namespace qv {
namespace {

TEST(ScreenCaptureRealDisplay, NoDirectDrawNatively) {
  Client client(SystemPlatform());
  sim::SimGame game;
  ScreenImage* image = NewScreenImage(client.platform);
  ASSERT_NE(image, nullptr);
  char message[kCaptureMessageSize] = "Attempted";
  EXPECT_EQ(CaptureSurface(client, {64, 48, 50, 50, 1}, *image, message), 0);
  EXPECT_NE(std::strstr(message, "DDraw"), nullptr) << message;
  ReleaseScreenImage(client.platform, image);
}

}  // namespace
}  // namespace qv
