// The cost of a screenshot to the game: how long each stage takes, the longest single working
// frame (the stage spreads its compression over passes so that none is long), and the client's
// whole time next to one zlib compress call on the same rows, which is the floor the work cannot
// go under. Two sizes: a server request at the 82000-pixel budget and the player's 640 x 480.
//
// BM_PngStage runs the PNG stage alone on a stamped image made by hand. BM_Screenshot drives a
// started client through ca with a picture on the display, a whole screenshot from the request to
// the end of the task, timing every ca call and charging it to the stage the task was in.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "screenshot/png_encoder.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"
#include "testing/stamped_image.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::testing::Content;
using qv::testing::ImageShape;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Stamped margins: 10 around the picture, 96 rows under it for the five text lines.
constexpr ImageShape kServerShape{328, 248, 10, 10, 10, 96, Content::kScene};  // 81344 sampled pixels
constexpr ImageShape kPlayerShape{640, 480, 10, 10, 10, 96, Content::kScene};

double CompressMilliseconds(const std::uint8_t* rows, std::uint32_t size) {
  std::vector<std::uint8_t> out(compressBound(size));
  uLongf outSize = static_cast<uLongf>(out.size());
  const Clock::time_point start = Clock::now();
  compress(out.data(), &outSize, rows, size);
  return Milliseconds(Clock::now() - start);
}

void BM_PngStage(benchmark::State& state, ImageShape shape) {
  qv::testing::FakePlatform platform;
  qv::sim::SimGame game;
  qv::Client client{platform};
  qv::ScreenshotTask& task = client.screenshots.tasks[0];
  std::vector<double> longest;  // per screenshot
  double worst = 0, lastPass = 0, stageTotal = 0, compressTotal = 0;
  std::int64_t passes = 0, fileSize = 0, rowsSize = 0;
  for (auto _ : state) {
    task = qv::ScreenshotTask{};
    task.image = qv::testing::NewStampedImage(platform, shape);
    task.type = 2;
    rowsSize = task.image->canvasSize;
    compressTotal += CompressMilliseconds(task.image->canvas, task.image->canvasSize);
    double stage = 0, longestPass = 0;
    passes = 0;
    while (task.type == 2) {
      const Clock::time_point start = Clock::now();
      qv::EncodePng(client, game.Context(), task);
      const double pass = Milliseconds(Clock::now() - start);
      longestPass = std::max(longestPass, pass);
      if (task.type != 2) lastPass = std::max(lastPass, pass);
      stage += pass;
      ++passes;
    }
    longest.push_back(longestPass);
    worst = std::max(worst, longestPass);
    fileSize = task.image->pngSize;
    stageTotal += stage;
    state.SetIterationTime(stage / 1000);
    qv::ReleasePngEncoding(client, task);
    qv::ReleaseScreenImage(platform, task.image);
    task = qv::ScreenshotTask{};
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows_bytes"] = static_cast<double>(rowsSize);
  state.counters["png_bytes"] = static_cast<double>(fileSize);
  state.counters["passes"] = static_cast<double>(passes);
  state.counters["longest_pass_ms"] = Median(longest);  // of a screenshot, typically
  state.counters["worst_pass_ms"] = worst;              // of all, scheduling hiccups included
  state.counters["last_pass_ms"] = lastPass;            // the one that also writes the file
  state.counters["stage_ms"] = stageTotal / n;
  state.counters["compress_ms"] = compressTotal / n;
  state.counters["over_compress_pct"] = (stageTotal - compressTotal) / compressTotal * 100;
}
BENCHMARK_CAPTURE(BM_PngStage, server_scene, kServerShape)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStage, player_scene, kPlayerShape)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStage, player_noise, (ImageShape{640, 480, 10, 10, 10, 96, Content::kNoise}))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStage, player_flat, (ImageShape{640, 480, 10, 10, 10, 96, Content::kFlat}))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
