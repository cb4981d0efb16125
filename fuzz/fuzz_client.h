// A started client for the fuzz targets: a fresh Client per input with the tests' fake clock
// and a simulated game, in one home folder shared by the whole run. The player's configuration
// there keeps the start-up screenshot small, so that each input's cost is its own and not a
// 640 x 480 picture's. The fault guard lets faults through, so that a fault inside the client's
// work stops the run at the sanitizer instead of being caught and forgotten.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qv::fuzzing {

// The run's home folder, removed when the run ends.
inline testing::TempDir& Home() {
  static testing::TempDir* dir = [] {
    auto* d = new testing::TempDir();
    d->Write("game/qv/qvcl.cfg", "qv_SsOptions 32 24 50 50 1\r\n");
    std::atexit([] { delete dir; });
    return d;
  }();
  return *dir;
}

struct FuzzClient {
  FuzzClient() {
    platform.LetFaultsThrough();
    game.SetCvar("fs_homepath", Home().Path() + "game");
    game.SetScreenSize(64, 48);
    platform.SetTick(1000000);
    RunFrame(client, game.Context(), 0);
  }
  // n working frames.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      platform.AdvanceTick(61);
      RunFrame(client, game.Context(), 0);
    }
  }
  // An event as the game hands it over: a copy of the bytes and their length.
  void Event(std::int32_t code, std::string bytes, std::int32_t retries) {
    HandleEvent(client, game.Context(), code, static_cast<std::int32_t>(bytes.size()), bytes.data(), retries);
  }
  testing::FakePlatform platform;
  sim::SimGame game;
  Client client{platform};
};

}  // namespace qv::fuzzing
