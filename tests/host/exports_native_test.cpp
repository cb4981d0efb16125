// The built libqvcl.so, loaded as a game loads the client: exactly cb and ca, driven with a
// simulated game on the real clock.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

#include "quorvex/game_context.h"
#include "sim/sim_game.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

TEST(Exports, TheBuiltLibraryAnswersThroughCbAndCa) {
  void* library = dlopen(QV_CLIENT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto cb = reinterpret_cast<QvEventEntryFn>(dlsym(library, "cb"));
  auto ca = reinterpret_cast<QvFrameEntryFn>(dlsym(library, "ca"));
  ASSERT_NE(cb, nullptr);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(dlsym(library, "_ZN2qv8StartUpERNS_6ClientEP11GameContext"), nullptr) << "nothing else is exported";

  sim::SimGame game;
  testing::TempDir dir;
  game.SetCvar("fs_homepath", dir.Path() + "game");
  dir.Write("game/readme.txt", "the game's own folder");
  GameContext* context = game.Context();
  EXPECT_EQ(cb(context, QV_CB_VERSION, 0, nullptr, 0), 1034);
  EXPECT_EQ(cb(context, QV_CB_FIXED_19, 0, nullptr, 0), QV_CB_FIXED_ANSWER);
  EXPECT_EQ(cb(context, QV_CB_ENABLE_STATE, 0, nullptr, 0), QV_CB_NOT_ENABLED);

  EXPECT_EQ(ca(context, 0), 0);
  EXPECT_TRUE(game.Printed("Quorvex Client (v1.034 | A0) Enabled"));
  EXPECT_EQ(cb(context, QV_CB_ENABLE_STATE, 0, nullptr, 0), 0);
  EXPECT_TRUE(dir.Exists("game/qv/scrnshot"));

  char line[] = "qv_ver";
  EXPECT_EQ(cb(context, QV_CB_CONSOLE_LINE, 6, line, 0), 0);
  for (int i = 0; i < 20 && game.CountPrinted("Quorvex Client (v1.034 | A0) Enabled") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ca(context, 0);
  }
  EXPECT_EQ(game.CountPrinted("Quorvex Client (v1.034 | A0) Enabled"), 2);
  dlclose(library);
}

}  // namespace
}  // namespace qv
