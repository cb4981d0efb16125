// What a slow name resolver costs the frame: a client whose "qvcl.db" names its masters by host
// names with dots starts, takes a master list packet with twelve mirror lines of such names (348
// bytes), contacts its next master and reports distress to all of them, with a resolver that
// takes 500 ms for every name (the blocking one sleeps that long; a look-up on its own thread
// answers 500 ms of the tick count after it began). Reported: the longest single cb or ca call
// (wall time, since a blocked call sleeps), the look-ups made on the game's thread and off it, and
// the requests sent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "modules/distress.h"
#include "net/master_link.h"
#include "sim/sim_master.h"
#include "started_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SlowResolverClient : qv::bench::BenchClient {
  double Timed(const Clock::time_point t0) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    longest = std::max(longest, ms);
    return ms;
  }
  void Frame() {
    platform.AdvanceTick(61);
    const auto t0 = Clock::now();
    qv::RunFrame(client, game.Context(), 0);
    Timed(t0);
  }
  void Packet(std::string bytes) {
    bytes.push_back('\0');
    const auto t0 = Clock::now();
    qv::HandleEvent(client, game.Context(), 13, static_cast<std::int32_t>(bytes.size() - 1), bytes.data(), 0);
    Timed(t0);
  }
  double longest = 0;
};

std::string Mirrors(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "<p> M m" + std::to_string(i) + ".example.net 24305\r\n";
  return lines;
}

void BM_SlowResolver(benchmark::State& state) {
  double longest = 0;
  int blocking = 0;
  int started = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    SlowResolverClient s;
    s.platform.SetLookupSleep(500);
    s.platform.SetLookupDelay(500);
    std::string file;
    for (int slot = 2; slot <= 5; ++slot)
      file +=
          qv::sim::SimMaster::MasterLine(slot, "master" + std::to_string(slot) + ".example.net", 24305, 0) + Mirrors(3);
    s.dir.Write("game/qv/qvcl.db", file);
    const auto t0 = Clock::now();
    s.Start();
    s.Timed(t0);
    s.game.JoinServer("127.0.0.1:27960");
    for (int i = 0; i < 20; ++i) s.Frame();
    qv::sim::SimMaster master;
    master.SetNonce(s.client.masters.nonce.c_str());
    s.Packet(master.ListPacket(qv::sim::SimMaster::MasterLine(2, "master2.example.net", 24305, 0) + Mirrors(12)));
    s.platform.AdvanceTick(qv::kMasterContactInterval);
    for (int i = 0; i < 40; ++i) s.Frame();
    qv::ReportDistress(s.client, s.game.Context(), "bench");
    for (int i = 0; i < 200; ++i) s.Frame();
    longest = std::max(longest, s.longest);
    blocking = s.platform.LookupCount();
    started = s.platform.StartedLookups();
    requests = s.game.datagrams.size();
  }
  state.counters["longest_call_ms"] = longest;
  state.counters["lookups_on_game_thread"] = blocking;
  state.counters["lookups_off_it"] = started;
  state.counters["requests_sent"] = static_cast<double>(requests);
}
BENCHMARK(BM_SlowResolver)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
