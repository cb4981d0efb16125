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
#include "host/host_interface.h"
#include "host/work_budget.h"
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
      qv::WorkBudget budget(platform, static_cast<std::uint32_t>(client.settings.frameBudget));
      qv::EncodePng(client, game.Context(), task, budget);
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
BENCHMARK_CAPTURE(BM_PngStage, player_dither2, (ImageShape{640, 480, 10, 10, 10, 96, Content::kDither2}))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStage, player_dither4, (ImageShape{640, 480, 10, 10, 10, 96, Content::kDither4}))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngStage, player_flat, (ImageShape{640, 480, 10, 10, 10, 96, Content::kFlat}))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A started, connected client with the game's window in front and a picture on its display
// surface (32 bits per pixel, painted like a game's scene).
struct ScreenshotClient {
  static constexpr std::uint32_t kScreenWidth = 1024;
  static constexpr std::uint32_t kScreenHeight = 768;

  ScreenshotClient() {
    game.SetCvar("fs_homepath", dir.Path() + "game");
    platform.MakeDirectory((dir.Path() + "game").c_str());
    platform.SetTick(1000000);
    platform.UseRealMicroseconds();  // the frame budget runs on real time
    platform.SetCalendarNow(1798761600);
    platform.display.ShowWindow(0, 0, kScreenWidth, kScreenHeight);
    platform.display.SetSurface(32, kScreenWidth, kScreenHeight);
    std::uint32_t seed = 99;
    for (std::uint32_t y = 0; y < kScreenHeight; ++y) {
      std::uint8_t* row = platform.display.Row(y);
      for (std::uint32_t x = 0; x < kScreenWidth; ++x)
        for (int channel = 0; channel < 3; ++channel)
          row[4 * x + (2 - channel)] = qv::testing::PictureByte(Content::kScene, x, y, channel, seed);
    }
    qv::RunFrame(client, game.Context(), 0);
    game.JoinServer("127.0.0.1:27960");
    for (int i = 0; i < 20; ++i) Frame();
    game.ClearRecords();
  }
  void Frame() {
    platform.AdvanceTick(16);
    qv::RunFrame(client, game.Context(), 0);
  }
  qv::testing::FakePlatform platform;
  qv::testing::TempDir dir;
  qv::sim::SimGame game;
  qv::Client client{platform};
};

// What one screenshot cost, stage by stage (index = the task's type before the call).
struct ScreenshotRun {
  double stageMs[5] = {};
  double longestCallMs = 0;
  int longestCallStage = 0;
  double totalMs = 0;
  double compressMs = 0;
  int calls[5] = {};
  bool reachedEncoding = false;
  bool finished = false;
  std::uint32_t pngSize = 0;
};

// Runs frames 16 ms apart from the request until its slot is free again, timing every ca.
ScreenshotRun RunScreenshot(ScreenshotClient& s, bool player) {
  ScreenshotRun run;
  qv::ScreenshotTask& task = s.client.screenshots.tasks[0];
  if (player) {
    std::string line = "qv_GetSs";
    qv::HandleEvent(s.client, s.game.Context(), 14, static_cast<std::int32_t>(line.size()), line.data(), 0);
  } else {
    // Delivered as the dispatcher would: no delay, a check word that passes the request test
    // (it equals the hello's secret), request 42, a picture at the budget.
    const auto secret = static_cast<std::uint32_t>(s.game.Context()->authNumbers[2]);
    std::string body = "0 " + std::to_string(secret) + " 42 328 248 50 50 1";
    qv::HandleScreenshotRequest(s.client, s.game.Context(), static_cast<std::int32_t>(body.size()), body.data());
  }
  bool begun = false;  // the player's request waits in the event queue until a drain
  for (int frame = 0; frame < 100000; ++frame) {
    const int before = task.type;
    if (before == 0 && begun) {
      run.finished = true;
      break;
    }
    const Clock::time_point start = Clock::now();
    s.Frame();
    const double call = Milliseconds(Clock::now() - start);
    begun = begun || before != 0 || task.type != 0;
    const int charged = before != 0 ? before : (task.type != 0 ? 1 : 0);  // a drained request starts in stage 1
    const int stage = charged >= 0 && charged <= 4 ? charged : 0;
    run.stageMs[stage] += call;
    ++run.calls[stage];
    run.totalMs += call;
    if (call > run.longestCallMs) {
      run.longestCallMs = call;
      run.longestCallStage = stage;
    }
    if (!run.reachedEncoding && task.type == 2 && task.png == nullptr && task.image != nullptr) {
      // The stamped rows, as the encoding is about to read them: the floor to compare with.
      run.reachedEncoding = true;
      std::vector<std::uint8_t> rows(task.image->canvas, task.image->canvas + task.image->canvasSize);
      run.compressMs = CompressMilliseconds(rows.data(), static_cast<std::uint32_t>(rows.size()));
    }
    if (task.type == 3 && task.image != nullptr) run.pngSize = task.image->pngSize;
  }
  return run;
}

// A whole screenshot through ca: each stage's time, the longest single ca call, and the client's
// total next to one compress call on the same rows. "own work" leaves the store stage's file
// writes out (the player's screenshots are saved to disk).
void BM_Screenshot(benchmark::State& state, bool player) {
  ScreenshotClient s;
  // The client's cost per frame without a screenshot (its other periodic work), charged to
  // every frame of a screenshot below so that the figures show the screenshot's own work.
  constexpr int kBaselineFrames = 4000;
  const Clock::time_point baselineStart = Clock::now();
  for (int i = 0; i < kBaselineFrames; ++i) s.Frame();
  const double baselineMs = Milliseconds(Clock::now() - baselineStart) / kBaselineFrames;
  s.game.ClearRecords();

  std::vector<double> longest;
  double worst = 0, total = 0, compress = 0, stages[5] = {};
  int worstStage = 0;
  int calls[5] = {};
  std::uint32_t pngSize = 0;
  for (auto _ : state) {
    const ScreenshotRun run = RunScreenshot(s, player);
    if (!run.reachedEncoding || !run.finished) {
      state.SkipWithError("the screenshot did not run through its stages (stage not built yet?)");
      return;
    }
    state.SetIterationTime(run.totalMs / 1000);
    longest.push_back(run.longestCallMs);
    if (run.longestCallMs > worst) {
      worst = run.longestCallMs;
      worstStage = run.longestCallStage;
    }
    total += run.totalMs;
    compress += run.compressMs;
    for (int i = 0; i < 5; ++i) {
      stages[i] += run.stageMs[i];
      calls[i] = run.calls[i];
    }
    pngSize = run.pngSize;
    s.game.ClearRecords();
  }
  const double n = static_cast<double>(state.iterations());
  static const char* const kNames[5] = {"idle", "capture_stamp", "png", "upload", "store"};
  // Each stage's time, and the same without the frames' baseline: the stage's own work.
  for (int i = 1; i < 5; ++i) {
    state.counters[std::string(kNames[i]) + "_ms"] = stages[i] / n;
    state.counters[std::string(kNames[i]) + "_own_ms"] = stages[i] / n - baselineMs * calls[i];
  }
  state.counters["png_calls"] = calls[2];
  state.counters["upload_calls"] = calls[3];
  state.counters["png_bytes"] = pngSize;
  state.counters["longest_ca_ms"] = Median(longest);
  state.counters["worst_ca_ms"] = worst;
  state.counters["worst_ca_stage"] = worstStage;
  int frames = 0;
  for (int c : calls) frames += c;  // calls of the last screenshot; every one takes the same path
  const double baseline = baselineMs * frames;
  state.counters["baseline_frame_us"] = baselineMs * 1000;
  state.counters["total_ms"] = total / n;
  state.counters["compress_ms"] = compress / n;
  state.counters["over_compress_pct"] = (total - compress) / compress * 100;
  state.counters["own_over_compress_pct"] = (total / n - baseline - stages[4] / n - compress / n) / (compress / n) * 100;
}
BENCHMARK_CAPTURE(BM_Screenshot, server_82000, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screenshot, player_640x480, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
