// The cost of one qv_WriteCfg: the default form writes "qvcllog.cfg" and "qvcl.cfg", a named
// form one file; each is a safe save (a temporary file forced to disk, then renamed over the old
// one, the rename forced to disk too). The figure is what a player's console line costs; it is
// dominated by the storage device, so compare runs on the same machine.
#include <benchmark/benchmark.h>

#include <cstring>

#include "commands/config_files.h"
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
    game.ClearRecords();
  }
};

void WriteCfg(benchmark::State& state, const char* name) {
  StartedClient s;
  char argument[64];
  for (auto _ : state) {
    std::strcpy(argument, name);  // the command trims its argument in place
    qv::WriteConfig(s.client, s.game.Context(), argument);
    s.game.ClearRecords();
  }
  state.SetLabel(s.client.life.started ? "started" : "NOT STARTED");
}

void BM_WriteCfgDefault(benchmark::State& state) { WriteCfg(state, ""); }
BENCHMARK(BM_WriteCfgDefault)->Unit(benchmark::kMicrosecond);

void BM_WriteCfgNamed(benchmark::State& state) { WriteCfg(state, "named.cfg"); }
BENCHMARK(BM_WriteCfgNamed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
