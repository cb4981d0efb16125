// The benchmarks' client: a fresh Client with the tests' fake platform, a temporary home path and
// a SimGame, started by its first frame. Each benchmark adds what its case needs on top.
#pragma once

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qv::bench {

struct BenchClient {
  // Gives the game its home path and runs start-up's frame at a tick far from 0.
  void Start() {
    game.SetCvar("fs_homepath", dir.Path() + "game");
    platform.MakeDirectory((dir.Path() + "game").c_str());
    platform.SetTick(1000000);
    qv::RunFrame(client, game.Context(), 0);
  }

  qv::testing::FakePlatform platform;
  qv::testing::TempDir dir;
  qv::sim::SimGame game;
  qv::Client client{platform};
};

}  // namespace qv::bench
