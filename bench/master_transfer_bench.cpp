// The cost of master transfers to the frame: a started, connected client takes a transfer's
// packets (header and 1 KiB blocks, scrambled with its nonce) through cb 13 and completes it in a
// periodic pass (digest, unpacking, storing or merging). Reported per file size and form: the
// longest single ca call over the whole transfer (thread CPU time), as the iteration time, and
// the frames until the file was written. The frame budget is measured with the real fine clock.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "sim/sim_game.h"
#include "sim/sim_master.h"
#include "started_client.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace {

struct StartedClient : qv::bench::BenchClient {
  StartedClient() {
    platform.UseRealMicroseconds();  // the frame budget is measured as the product measures it
    Start();
    game.JoinServer("127.0.0.1:27960");
    for (int i = 0; i < 20; ++i) Frame();
    master.SetNonce(client.masters.nonce.c_str());
    game.ClearRecords();
  }
  // One working frame; answers the CPU time of this thread that it took, in microseconds (on a
  // loaded machine the wall time of one call mostly measures who else ran meanwhile).
  double Frame() {
    platform.AdvanceTick(61);
    const double t0 = ThreadMicroseconds();
    qv::RunFrame(client, game.Context(), 0);
    return ThreadMicroseconds() - t0;
  }
  static double ThreadMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  }
  qv::sim::SimMaster master;
};

std::string Content(std::size_t size, bool compressible) {
  std::string s(size, '\0');
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = compressible ? static_cast<char>('a' + (x >> 16) % 8) : static_cast<char>(x >> 16);
  }
  return s;
}

void BM_MasterTransfer(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool compressed = state.range(1) != 0;
  qv::sim::SimMaster::Transfer transfer;
  transfer.name = "htm\\wa000123.htm";
  transfer.compressed = compressed;
  transfer.content = Content(size, compressed);
  double longest = 0;
  std::uint32_t id = 1;
  for (auto _ : state) {
    state.PauseTiming();
    StartedClient s;
    transfer.id = id++;
    const std::vector<std::string> packets = s.master.TransferPackets(transfer);
    state.ResumeTiming();
    double worst = 0;
    std::size_t next = 0;
    int frames = 0;
    // The game hands over up to 64 packets per frame, as a busy connection would.
    while (frames < 100000 && (next < packets.size() || s.client.masters.transfers.At(0)->id != 0)) {
      for (int i = 0; i < 64 && next < packets.size(); ++i, ++next) {
        std::string copy = packets[next];
        qv::HandleEvent(s.client, s.game.Context(), 13, static_cast<std::int32_t>(copy.size()), copy.data(), 0);
      }
      const double t = s.Frame();
      if (t > worst) worst = t;
      ++frames;
    }
    state.SetIterationTime(worst / 1e6);
    if (worst > longest) longest = worst;
    state.counters["frames"] = frames;
  }
  state.counters["longest_ca_us"] = longest;
  state.SetLabel(compressed ? "compressed" : "stored");
}
BENCHMARK(BM_MasterTransfer)
    ->ArgsProduct({{4 << 10, 64 << 10, 1 << 20, 4 << 20}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
