// The capture alone, as one screenshot's first stage pays it inside a frame: the display-surface
// way over a fake 1280 x 1024 surface at 32 and 16 bits, and the game's read-back way over the
// simulated 1280 x 1024 screen. Sizes: the player's 640 x 480 at rate 1, and a server request at
// the 82000-pixel budget (328 x 248 at rate 1, 640 x 480 at rate 2).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "host/client.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screen_image.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"

namespace {

constexpr std::uint32_t kScreenWidth = 1280;
constexpr std::uint32_t kScreenHeight = 1024;

// A surface whose every pixel differs from its neighbours, so that no shortcut applies.
void PaintSurface(qv::testing::FakeDisplay& display, std::uint32_t bytesPerPixel) {
  for (std::uint32_t y = 0; y < kScreenHeight; ++y) {
    std::uint8_t* row = display.Row(y);
    for (std::uint32_t i = 0; i < kScreenWidth * bytesPerPixel; ++i) {
      row[i] = static_cast<std::uint8_t>(i * 7 + y * 13);
    }
  }
}

void BM_CaptureSurface(benchmark::State& state) {
  const auto bitsPerPixel = static_cast<std::uint32_t>(state.range(0));
  const auto width = static_cast<std::int32_t>(state.range(1));
  const auto height = static_cast<std::int32_t>(state.range(2));
  const auto rate = static_cast<std::int32_t>(state.range(3));
  qv::testing::FakePlatform platform;
  platform.display.SetSurface(bitsPerPixel, kScreenWidth, kScreenHeight);
  PaintSurface(platform.display, bitsPerPixel / 8);
  platform.display.ShowWindow(0, 0, kScreenWidth - 1, kScreenHeight - 1);
  qv::Client client(platform);
  qv::sim::SimGame game;
  char message[qv::kCaptureMessageSize];
  for (auto _ : state) {
    qv::ScreenImage* image = qv::NewScreenImage(platform);
    const int taken = qv::CaptureSurface(client, {width, height, 50, 50, rate}, *image, message);
    if (taken != 1) state.SkipWithError(message);
    qv::ReleaseScreenImage(platform, image);
  }
  state.SetItemsProcessed(state.iterations() * (width / rate) * (height / rate));
}

void BM_CaptureReadBack(benchmark::State& state) {
  const auto width = static_cast<std::int32_t>(state.range(0));
  const auto height = static_cast<std::int32_t>(state.range(1));
  const auto rate = static_cast<std::int32_t>(state.range(2));
  qv::testing::FakePlatform platform;
  qv::Client client(platform);
  qv::sim::SimGame game;
  game.SetScreenSize(kScreenWidth, kScreenHeight);
  char message[qv::kCaptureMessageSize];
  for (auto _ : state) {
    qv::ScreenImage* image = qv::NewScreenImage(platform);
    const int taken = qv::CaptureReadBack(client, game.Context(), {width, height, 50, 50, rate}, *image, message);
    if (taken != 1) state.SkipWithError("read-back failed");
    qv::ReleaseScreenImage(platform, image);
    game.ClearRecords();
  }
  state.SetItemsProcessed(state.iterations() * (width / rate) * (height / rate));
}

// The read-back as the screenshot task runs it: the canvas made and cleared in earlier passes
// (not timed), then the take (the game's read-back into the cleared canvas) and the sampling.
// Here rate 2 costs less than rate 1, as it should: the one-call form above also pays for making
// and clearing the canvas of the unsampled rows, which is the same work at every rate.
void BM_ReadBackTakeAndSample(benchmark::State& state) {
  const auto width = static_cast<std::int32_t>(state.range(0));
  const auto height = static_cast<std::int32_t>(state.range(1));
  const auto rate = static_cast<std::int32_t>(state.range(2));
  qv::testing::FakePlatform platform;
  qv::Client client(platform);
  qv::sim::SimGame game;
  game.SetScreenSize(kScreenWidth, kScreenHeight);
  char message[qv::kCaptureMessageSize];
  for (auto _ : state) {
    state.PauseTiming();
    qv::ScreenImage* image = qv::NewScreenImage(platform);
    qv::CaptureSteps steps;
    qv::PrepareReadBackCanvas(client, game.Context(), {width, height}, *image, steps);
    while (!qv::ClearCaptureCanvas(*image, steps, 1u << 30)) {
    }
    game.ClearRecords();
    state.ResumeTiming();
    if (qv::TakeReadBack(client, game.Context(), {width, height, 50, 50, rate}, *image, message, steps) != 1)
      state.SkipWithError("read-back failed");
    while (!qv::SampleCaptureRows(*image, steps, 0xFFFF)) {
    }
    state.PauseTiming();
    qv::ReleaseScreenImage(platform, image);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (width / rate) * (height / rate));
}

// bits per pixel, width, height, rate
BENCHMARK(BM_CaptureSurface)
    ->Args({32, 640, 480, 1})
    ->Args({32, 328, 248, 1})
    ->Args({32, 640, 480, 2})
    ->Args({16, 640, 480, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureReadBack)
    ->Args({640, 480, 1})
    ->Args({328, 248, 1})
    ->Args({640, 480, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBackTakeAndSample)
    ->Args({640, 480, 1})
    ->Args({640, 480, 2})
    ->Args({640, 480, 4})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
