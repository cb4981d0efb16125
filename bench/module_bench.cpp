// The cost of a module installation: UnpackModule whole on containers of growing modules (decode,
// both container digests, zlib, the published digests, the write), and the longest single ca of
// an installation that a hello starts (its container in htm: unpack, verify, the version query of
// the module file, the copy to qvag.dll, its check and the load), taken in steps over the frames,
// unsigned and, with a publisher key in the client, signed (the SHA-256 passes and the
// verification added); and the ca of a file transfer's announcement and first chunk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "modules/file_transfer.h"
#include "modules/module_container.h"
#include "modules/module_signature.h"
#include "sim/module_pack.h"
#include "sim/module_signing.h"
#include "sim/sim_game.h"
#include "sim/sim_server.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace {

// Code-like bytes: runs of structure with some noise, compressing about as a module does.
std::string ModuleBytes(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>((i % 16 < 6) ? (x >> 24) : (i / 16) & 0x3F);
  }
  return bytes;
}

void BM_UnpackModule(benchmark::State& state) {
  qv::testing::FakePlatform platform;
  qv::testing::TempDir dir;
  const std::string module = ModuleBytes(static_cast<std::size_t>(state.range(0)) * 1024);
  dir.Write("in.htm", qv::sim::PackModule(module));
  const qv::ModuleDigests expected =
      qv::DigestsOf(reinterpret_cast<const std::uint8_t*>(module.data()), static_cast<std::uint32_t>(module.size()));
  const std::string in = dir.File("in.htm");
  const std::string out = dir.File("out.dll");
  for (auto _ : state) {
    const char* result = qv::UnpackModule(platform, in.c_str(), out.c_str(), &expected);
    if (result != nullptr) state.SkipWithError(result);
  }
  state.SetLabel(std::to_string(dir.Read("in.htm").size() / 1024) + " KiB container");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(module.size()));
}
BENCHMARK(BM_UnpackModule)->Arg(128)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

#if defined(QV_TEST_AGENT_PATH)
std::string TestAgent() {
  std::ifstream in(QV_TEST_AGENT_PATH, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The test agent grown to about the size asked for (KiB): code-like bytes after the library's
// own, which the loader never maps, so it loads and reports its version as before. The smallest
// size is the library's own.
std::string AgentOfSize(std::size_t kib) {
  std::string agent = TestAgent();
  if (agent.size() < kib * 1024) agent += ModuleBytes(kib * 1024 - agent.size());
  return agent;
}

// The whole installation through the game's calls: the hello that requires agent 9 (its container
// in htm), then frames at 61 ms until the agent is loaded. Reports the longest single ca and how
// many working frames the installation took; the fine clock is the real one, so the frame budget
// (QV_FRAMEBUDGET, 1 ms) slices the work as it does in a game.
void BM_InstallingHello(benchmark::State& state) {
  const std::string agentBytes = AgentOfSize(static_cast<std::size_t>(state.range(0)));
  const bool signedModules = state.range(1) != 0;
  qv::sim::PublisherKeyPair publisher;
  qv::PublisherKey key;
  std::string container = qv::sim::PackModule(agentBytes);
  if (signedModules) {
    qv::sim::GenerateKeyPair(&publisher);
    key = qv::ParsePublisherKey(qv::sim::PublicKeyText(publisher).c_str());
    container = qv::sim::SignContainer(container, publisher, 'A', 9, agentBytes);
  }
  double longest = 0;
  double total = 0;
  int frames = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      qv::testing::FakePlatform platform;
      qv::testing::TempDir dir;
      qv::sim::SimGame game;
      qv::sim::SimServer server;
      server.Attach(game);
      game.SetCvar("fs_homepath", dir.Path() + "game");
      game.SetCvar("test_agent_version", "9");
      dir.Write("game/qv/qvcl.db",
                "<p> S 2 QVMASTER1 24305 0\r\n" + qv::sim::ModuleRecordLine('A', 9, agentBytes) + "\r\n");
      dir.Write("game/qv/htm/wa000009.htm", container);
      platform.SetTick(1000000);
      platform.UseRealMicroseconds();
      auto client = std::make_unique<qv::Client>(platform, key);
      qv::RunFrame(*client, game.Context(), 0);
      game.JoinServer("127.0.0.1:27960");
      for (int i = 0; i < 10; ++i) {
        platform.AdvanceTick(61);
        qv::RunFrame(*client, game.Context(), 0);
      }
      qv::sim::SimServer::Hello hello;
      hello.requiredAgent = 9;
      std::string frame = server.Frame(server.HelloMessage(hello));
      qv::HandleEvent(*client, game.Context(), 13, static_cast<std::int32_t>(frame.size()), frame.data(), 0);
      // From the frame that drains the hello to the one that loads the agent.
      for (int i = 0; i < 100000 && client->modules.agentVersion != 9; ++i) {
        platform.AdvanceTick(61);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        qv::RunFrame(*client, game.Context(), 0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (ms > longest) longest = ms;
        total += ms;
        ++frames;
      }
      ++runs;
      if (client->modules.agentVersion != 9) state.SkipWithError("the agent was not installed");
      client.reset();
    }
    state.ResumeTiming();
  }
  state.counters["longest_ca_ms"] = longest;
  state.counters["frames"] = static_cast<double>(frames) / runs;
  state.counters["all_ca_ms"] = total / runs;
  state.SetLabel(std::to_string(agentBytes.size() / 1024) + " KiB agent, " + std::to_string(container.size() / 1024) +
                 " KiB container" + (signedModules ? ", signed" : ""));
}
BENCHMARK(BM_InstallingHello)
    ->ArgsProduct({{64, 256, 1024, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// The signature's two kinds of step: one verification (a single step, whatever the module's size)
// and one SHA-256 slice of the module.
void BM_SignatureVerify(benchmark::State& state) {
  qv::sim::PublisherKeyPair publisher;
  qv::sim::GenerateKeyPair(&publisher);
  const qv::PublisherKey key = qv::ParsePublisherKey(qv::sim::PublicKeyText(publisher).c_str());
  const std::string module = "m";
  const std::string raw = qv::sim::SignModule(publisher, 'A', 9, module);
  qv::ModuleSignature signature;
  std::memcpy(signature.bytes, raw.data(), sizeof signature.bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qv::ModuleSignatureValid(key, 'A', 9, signature, reinterpret_cast<const std::uint8_t*>(module.data()), 1));
  }
}
BENCHMARK(BM_SignatureVerify)->Unit(benchmark::kMicrosecond);

void BM_SignatureDigestStep(benchmark::State& state) {
  const std::string bytes = ModuleBytes(qv::SignatureCheck::kDigestStepBytes);
  qv::Sha256 sha;
  sha.Start();
  for (auto _ : state) sha.Update(bytes.data(), bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_SignatureDigestStep)->Unit(benchmark::kMicrosecond);

// The ca that handles a server's announcement of a file (its size in KiB, up to the largest the
// client takes) and the one that takes its first chunk: neither may cost what the whole file would.
void BM_TransferAnnouncement(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
  const std::string head = ModuleBytes(qv::kTransferChunk);
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      qv::testing::FakePlatform platform;
      qv::testing::TempDir dir;
      qv::sim::SimGame game;
      qv::sim::SimServer server;
      server.Attach(game);
      game.SetCvar("fs_homepath", dir.Path() + "game");
      platform.SetTick(1000000);
      auto client = std::make_unique<qv::Client>(platform);
      qv::RunFrame(*client, game.Context(), 0);
      game.JoinServer("127.0.0.1:27960");
      for (int i = 0; i < 10; ++i) {
        platform.AdvanceTick(61);
        qv::RunFrame(*client, game.Context(), 0);
      }
      const std::string messages[] = {"G" + std::to_string(size) + " " + std::string(32, '0') + " wa000001.htm",
                                      qv::sim::SimServer::ChunkMessage(0, head)};
      for (const std::string& m : messages) {
        std::string frame = server.Frame(m);
        qv::HandleEvent(*client, game.Context(), 13, static_cast<std::int32_t>(frame.size()), frame.data(), 0);
        for (int i = 0; i < 2; ++i) {  // the drain comes on every other working frame
          platform.AdvanceTick(61);
          state.ResumeTiming();
          const auto t0 = std::chrono::steady_clock::now();
          qv::RunFrame(*client, game.Context(), 0);
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
          state.PauseTiming();
          if (ms > longest) longest = ms;
        }
      }
      if (client->transfer.buffer == nullptr || client->transfer.lastChunk != 0) {
        state.SkipWithError("the transfer did not open");
      }
      client.reset();
    }
    state.ResumeTiming();
  }
  state.counters["longest_ca_ms"] = longest;
}
BENCHMARK(BM_TransferAnnouncement)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(8);

// The one piece of an installation that cannot be cut: loading the module as a library (the
// version query and the load of qvag.dll each do it once), with its unload.
void BM_AgentLibraryLoad(benchmark::State& state) {
  qv::testing::FakePlatform platform;
  qv::testing::TempDir dir;
  dir.Write("agent.dll", AgentOfSize(static_cast<std::size_t>(state.range(0))));
  const std::string path = dir.File("agent.dll");
  double longest = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    void* library = platform.LoadLibrary(path.c_str());
    if (library == nullptr) state.SkipWithError("not loaded");
    platform.FreeLibrary(library);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms > longest) longest = ms;
  }
  state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_AgentLibraryLoad)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
