// The per-frame cost of the client: one ca that does no work (inside the qv_Sleep interval, the
// client started and connected) and one working frame with an empty queue, each with the
// simulated game's callbacks counted in.
#include <benchmark/benchmark.h>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "sim/sim_game.h"
#include "started_client.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace {

struct StartedClient : qv::bench::BenchClient {
  StartedClient() {
    Start();
    game.JoinServer("127.0.0.1:27960");
    for (int i = 0; i < 20; ++i) {
      platform.AdvanceTick(16);
      qv::RunFrame(client, game.Context(), 0);
    }
    game.ClearRecords();
  }
};

void BM_IdleFrame(benchmark::State& state) {
  StartedClient s;
  // The clock stays put: every call is inside the interval and does no work.
  for (auto _ : state) benchmark::DoNotOptimize(qv::RunFrame(s.client, s.game.Context(), 0));
  state.SetLabel(s.client.life.connected ? "started, connected" : "NOT CONNECTED");
}
BENCHMARK(BM_IdleFrame);

void BM_WorkingFrameEmptyQueue(benchmark::State& state) {
  StartedClient s;
  // Each call is 60 ms after the last: a working frame, alternately a drain of the empty queue
  // and a periodic pass.
  for (auto _ : state) {
    s.platform.AdvanceTick(60);
    benchmark::DoNotOptimize(qv::RunFrame(s.client, s.game.Context(), 0));
  }
  state.SetLabel(s.client.life.connected ? "started, connected" : "NOT CONNECTED");
}
BENCHMARK(BM_WorkingFrameEmptyQueue);

}  // namespace

BENCHMARK_MAIN();
