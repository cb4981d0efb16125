// The cost of a screenshot to the game: the longest single working frame (every stage works in
// steps while the frame budget lasts, so that none is long), the game time a screenshot takes
// from the request to the server's last chunk or the player's saved file, and the client's own
// work next to one zlib compress call on the same rows, which is the floor the work cannot go
// under. Sizes from 160 x 120 to 1920 x 1080, a server request at the 82000-pixel budget, and
// pictures that are smooth, noisy, dithered (two or four byte values) or of one colour.
//
// BM_PngStage runs the PNG stage alone on a stamped image made by hand. BM_Screenshot drives a
// started client through ca, a whole screenshot from the request to the end of the task, timing
// every ca call (in wall time and in the thread's own processor time) and charging it to the stage the task was in.
// After the benchmarks the program prints one plain line per screenshot case with the medians over the repetitions (and
// half their spread): these lines do not depend on the reporting options.
#include <benchmark/benchmark.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/work_budget.h"
#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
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

// The processor time this thread has had, in milliseconds: a call's wall time also holds the
// moments the machine gave the processor to something else (on a shared virtual machine, several
// milliseconds at times), its thread time only the call's own work.
double ThreadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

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

// --clock_step_us=N: the clients' fine clock moves N microseconds on every read instead of
// following real time, so that the steps fall the same way in every run (0: real time).
std::uint64_t& ClockStepMicroseconds() {
  static std::uint64_t step = 0;
  return step;
}

// --sleep_ms=N: the clients' qv_Sleep (0: the default the client starts with).
std::uint32_t& SleepMilliseconds() {
  static std::uint32_t sleep = 0;
  return sleep;
}

// --real_frames: the frames of the screenshot runs come 8 ms apart in real time (the tick count
// follows the real clock) and the client may make threads, as in a game, so that work done off
// the game's thread counts in the game time it takes; a server's upload passes its paced chunks in
// 600 ms leaps of the clock once announced, so its announcement is shown but not its end. Without
// it the frames follow each other at once on a game clock moved 8 ms per frame, and the client
// does all its work in its frames. Meant for BM_Screenshot: the other figures want it off.
bool& RealFrames() {
  static bool real = false;
  return real;
}

// A started, connected client on a game whose picture comes through its read-back: the game's
// window is in front but DirectDraw cannot start, so every capture takes the read-back at once,
// as natively and on machines without DirectDraw. Frames are a 125 fps game's, 8 ms apart.
struct ScreenshotClient {
  static constexpr std::uint32_t kFrameMs = 8;

  ScreenshotClient(std::int32_t screenWidth, std::int32_t screenHeight, Content content) {
    game.SetCvar("fs_homepath", dir.Path() + "game");
    platform.MakeDirectory((dir.Path() + "game").c_str());
    platform.SetTick(1000000);
    // The frame budget runs on real time, or, for counts that repeat exactly, on a fine clock
    // that moves a fixed step on every read (--clock_step_us).
    if (ClockStepMicroseconds() != 0) {
      platform.SetMicrosecondsStep(ClockStepMicroseconds());
    } else {
      platform.UseRealMicroseconds();
    }
    platform.SetCalendarNow(1798761600);
    platform.display.ShowWindow(0, 0, screenWidth - 1, screenHeight - 1);
    platform.display.FailAt(qv::testing::FakeDisplay::Step::kCreateDisplay);
    game.SetScreenSize(screenWidth, screenHeight);
    std::vector<std::uint8_t>& screen = game.Screen();
    std::uint32_t seed = 99;
    for (std::int32_t y = 0; y < screenHeight; ++y)
      for (std::int32_t x = 0; x < screenWidth; ++x)
        for (int channel = 0; channel < 3; ++channel)
          screen[(static_cast<std::size_t>(y) * screenWidth + x) * 3 + channel] = qv::testing::PictureByte(
              content, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), channel, seed);
    if (RealFrames()) platform.AllowThreads();
    qv::RunFrame(client, game.Context(), 0);
    game.JoinServer("127.0.0.1:27960");
    for (int i = 0; i < 40; ++i) Frame();
    Type("qv_SsSave 0");
    if (SleepMilliseconds() != 0) Type("qv_Sleep " + std::to_string(SleepMilliseconds()));
    game.ClearRecords();
  }
  void Type(std::string line) {
    qv::HandleEvent(client, game.Context(), 14, static_cast<std::int32_t>(line.size()), line.data(), 0);
    for (int i = 0; i < 20; ++i) Frame();
  }
  void Frame() {
    if (RealFrames()) {
      // The next frame 8 ms after the last one began (at once when the last one overran).
      const Clock::time_point now = Clock::now();
      if (nextFrame > now) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nextFrame - now).count();
        const timespec pause{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        nanosleep(&pause, nullptr);
      }
      const Clock::time_point begun = Clock::now();
      nextFrame = begun + std::chrono::milliseconds(kFrameMs);
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(begun - clockStart).count();
      platform.SetTick(1000000 + static_cast<std::uint32_t>(since) + skippedMs);
    } else {
      platform.AdvanceTick(kFrameMs);
    }
    TimedCall();
  }
  // One ca, its wall time and the thread's processor time kept.
  void TimedCall() {
    const Clock::time_point start = Clock::now();
    const double threadStart = ThreadMilliseconds();
    qv::RunFrame(client, game.Context(), 0);
    lastCallMs = Milliseconds(Clock::now() - start);
    lastCallThreadMs = ThreadMilliseconds() - threadStart;
  }
  double lastCallMs = 0;
  double lastCallThreadMs = 0;
  // The game's own read-back of the request's rectangle (cut to the screen), as the capture asks
  // for it: the fastest of a few calls into a buffer already written once.
  double ReadBackMilliseconds(std::int32_t width, std::int32_t height) {
    GameContext* context = game.Context();
    const auto readBack = reinterpret_cast<QvReadPixelsFn>(context->HostQuery(QV_HOST_READ_BACK, 0));
    const auto w =
        std::min<std::int32_t>(width, static_cast<std::int32_t>(context->HostQuery(QV_HOST_SCREEN_WIDTH, 0)));
    const auto h =
        std::min<std::int32_t>(height, static_cast<std::int32_t>(context->HostQuery(QV_HOST_SCREEN_HEIGHT, 0)));
    if (readBack == nullptr || w < 1 || h < 1) return 0;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 3, 1);
    double fastest = 1e300;
    for (int i = 0; i < 5; ++i) {
      const Clock::time_point start = Clock::now();
      readBack(0, 0, w, h, static_cast<std::uint32_t>(context->HostQuery(QV_HOST_PIXEL_FORMAT, 0)),
               static_cast<std::uint32_t>(context->HostQuery(QV_HOST_PIXEL_TYPE, 0)), rows.data());
      fastest = std::min(fastest, Milliseconds(Clock::now() - start));
    }
    game.ClearRecords();
    return fastest;
  }
  // A frame that moves the game's clock 600 ms at once: an upload's paced chunks, which no
  // figure needs in real time, pass in a moment.
  void SkipFrame() {
    if (!RealFrames()) return Frame();
    skippedMs += 600;
    platform.AdvanceTick(600);
    TimedCall();
  }
  const Clock::time_point clockStart = Clock::now();
  Clock::time_point nextFrame = clockStart;
  std::uint32_t skippedMs = 0;
  qv::testing::FakePlatform platform;
  qv::testing::TempDir dir;
  qv::sim::SimGame game;
  qv::Client client{platform};
};

// What one screenshot cost (stage index = the task's type before the call).
struct ScreenshotRun {
  double stageMs[5] = {};
  double longestStageCallMs[5] = {};
  double longestCallMs = 0;
  double longestCallThreadMs = 0;  // the longest call in the thread's own processor time
  int longestCallStage = 0;
  double totalMs = 0;  // every ca call from the request to the free slot
  int frames = 0;
  std::uint32_t gameMs = 0;        // game time from the request to the last chunk or the saved file
  std::uint32_t announcedMs = 0;   // the server's: game time from the request to the announcement
  std::vector<std::uint8_t> rows;  // the stamped rows, as the PNG stage was about to read them
  bool finished = false;
  std::uint32_t pngSize = 0;
};

// Runs frames from the request until its slot is free again, timing every ca.
ScreenshotRun RunScreenshot(ScreenshotClient& s, bool player, std::int32_t width, std::int32_t height) {
  ScreenshotRun run;
  qv::ScreenshotTask& task = s.client.screenshots.tasks[0];
  const std::uint32_t requested = s.platform.TickCount();
  if (player) {
    std::string line = "qv_GetSs";
    qv::HandleEvent(s.client, s.game.Context(), 14, static_cast<std::int32_t>(line.size()), line.data(), 0);
  } else {
    // Delivered as the dispatcher would: no delay, a check word that passes the request test
    // (it equals the hello's secret), request 42.
    const auto secret = static_cast<std::uint32_t>(s.game.Context()->authNumbers[2]);
    std::string body =
        "0 " + std::to_string(secret) + " 42 " + std::to_string(width) + " " + std::to_string(height) + " 50 50 1";
    qv::HandleScreenshotRequest(s.client, s.game.Context(),
                                qv::ServerMessage{body.data(), static_cast<std::int32_t>(body.size())});
  }
  bool begun = false;  // the player's request waits in the event queue until a drain
  for (int frame = 0; frame < 2000000; ++frame) {
    const int before = task.type;
    if (before == 0 && begun) {
      run.finished = true;
      break;
    }
    const bool uploading = before == 3 && task.upload.nextChunk > 0;
    if (uploading && RealFrames()) {
      s.SkipFrame();
    } else {
      s.Frame();
    }
    const double call = s.lastCallMs;
    run.longestCallThreadMs = std::max(run.longestCallThreadMs, s.lastCallThreadMs);
    ++run.frames;
    begun = begun || before != 0 || task.type != 0;
    const int charged = before != 0 ? before : (task.type != 0 ? 1 : 0);  // a drained request starts in stage 1
    const int stage = charged >= 0 && charged <= 4 ? charged : 0;
    run.stageMs[stage] += call;
    run.longestStageCallMs[stage] = std::max(run.longestStageCallMs[stage], call);
    run.totalMs += call;
    if (call > run.longestCallMs) {
      run.longestCallMs = call;
      run.longestCallStage = stage;
    }
    if (run.rows.empty() && task.type == 2 && task.png == nullptr && task.image != nullptr) {
      run.rows.assign(task.image->canvas, task.image->canvas + task.image->canvasSize);
    }
    if (task.type == 3 && task.image != nullptr) run.pngSize = task.image->pngSize;
    // The server's screenshot has reached the server when its last chunk has left; the player's
    // is on disk when the store stage ends.
    if (!player && run.announcedMs == 0 && task.type == 3 && task.upload.nextChunk > 0) {
      run.announcedMs = s.platform.TickCount() - requested;
    }
    if (!player && uploading && task.upload.nextChunk * 1024ull >= task.upload.totalSize && run.gameMs == 0 &&
        !RealFrames()) {
      run.gameMs = s.platform.TickCount() - requested;
    }
    if (player && before == 4 && task.type != 4) run.gameMs = s.platform.TickCount() - requested;
  }
  return run;
}

// Figures of the table printed after the benchmarks, whatever the reporting options.
struct TableRow {
  std::string name;
  std::vector<double> longestCa;
  std::vector<double> longestCaThread;
  std::vector<double> gameSeconds;
  std::vector<double> announcedSeconds;  // the server's request, to its upload's announcement
  double readBackMs = 0;                 // the game's own read-back of the request's rectangle
  std::vector<double> ownPct;            // making the PNG, over one compress call
  std::vector<double> uploadPct;         // what follows the file (upload or store), as a share of that call
  int passes = 0;
};
std::vector<TableRow>& Table() {
  static std::vector<TableRow> table;
  return table;
}
TableRow& RowNamed(const std::string& name) {
  for (TableRow& row : Table())
    if (row.name == name) return row;
  Table().push_back(TableRow{name, {}, {}, {}, {}, 0, {}, {}, 0});
  return Table().back();
}

const char* ContentName(Content c) {
  switch (c) {
    case Content::kScene:
      return "smooth";
    case Content::kNoise:
      return "noise";
    case Content::kDither2:
      return "dither2";
    case Content::kDither4:
      return "dither4";
    case Content::kOneColour:
      return "one_colour";
    case Content::kFlat:
      return "black";
  }
  return "?";
}

// A whole screenshot through ca: the longest single ca call, each stage's longest call, and the
// game time from the request to its end (the server's last chunk, the player's saved file).
void BM_Screenshot(benchmark::State& state, bool player, std::int32_t width, std::int32_t height, Content content) {
  ScreenshotClient s(std::max(width, 1920), std::max(height, 1080), content);
  if (player) {
    s.Type("qv_SsOptions " + std::to_string(width) + " " + std::to_string(height) + " 50 50 1");
    s.Type("qv_SsSave 1");
  }
  const std::string name = std::string(player ? "player " : "server ") + std::to_string(width) + "x" +
                           std::to_string(height) + " " + ContentName(content);
  TableRow& row = RowNamed(name);
  std::vector<double> longest, longestThread, stageLongest[5];
  double gameMs = 0, announcedMs = 0;
  row.readBackMs = s.ReadBackMilliseconds(width, height);
  int passes = 0;
  for (auto _ : state) {
    s.game.ClearRecords();
    const ScreenshotRun run = RunScreenshot(s, player, width, height);
    if (run.rows.empty() || !run.finished) {
      state.SkipWithError("the screenshot did not run through its stages");
      return;
    }
    state.SetIterationTime(run.totalMs / 1000);
    longest.push_back(run.longestCallMs);
    longestThread.push_back(run.longestCallThreadMs);
    for (int i = 0; i < 5; ++i) stageLongest[i].push_back(run.longestStageCallMs[i]);
    gameMs = run.gameMs;
    announcedMs = run.announcedMs;
    row.gameSeconds.push_back(gameMs / 1000);
    if (!player) row.announcedSeconds.push_back(announcedMs / 1000);
    passes = run.frames;
  }
  static const char* const kNames[5] = {"idle", "capture_stamp", "png", "upload", "store"};
  for (int i = 1; i < 5; ++i) state.counters[std::string(kNames[i]) + "_longest_ms"] = Median(stageLongest[i]);
  state.counters["longest_ca_ms"] = Median(longest);
  state.counters["longest_ca_thread_ms"] = Median(longestThread);
  state.counters["worst_ca_ms"] = *std::max_element(longest.begin(), longest.end());
  state.counters["game_s"] = gameMs / 1000;
  if (!player) state.counters["announced_s"] = announcedMs / 1000;
  state.counters["read_back_ms"] = row.readBackMs;
  row.longestCa.push_back(Median(longest));
  row.longestCaThread.push_back(Median(longestThread));
  row.passes = passes;
}

// The client's own work around compression, in two figures: making the PNG (the passes of stages
// 1 and 2: capture, clearing, sampling, conversion, stamp, deflate in steps, the CRC, the file's
// frame) against one compress call on the same rows, which is the floor that work cannot go under
// (own = making / compress - 1); and what follows the finished file, shown beside it as a share of
// the same compress call: for the server's request the upload's protocol work (stage 3: the file's
// MD5 and the chunk frames), for the player's own screenshot the store stage (stage 4: the MD5 for
// its log line and the file's write). The clock is moved on 600 ms per pass so that no pass waits
// for the upload's pacing. All are timed in turn within each iteration so that they meet the same
// state of the machine; noise from the rest of the machine only ever adds time, so the figures
// compare the fastest of each in a run. The server's screenshots are neither logged nor saved here.
//
// On a busy machine the same figures in instructions, which no other load changes, come from
// callgrind with the stepping clock (one iteration; the counts then repeat exactly):
// scripts/own-work-callgrind.sh prints the table of every case. It reads the inclusive counts of
// the functions below, kept out of line and apart for that.
[[gnu::noipa]] void OwnWorkMakingThePng(ScreenshotClient& s) {
  qv::WorkBudget budget(s.platform, static_cast<std::uint32_t>(s.client.settings.frameBudget));
  qv::RunScreenshotTasks(s.client, s.game.Context(), s.platform.TickCount(), budget);
}
[[gnu::noipa]] void OwnWorkUpload(ScreenshotClient& s) {
  qv::WorkBudget budget(s.platform, static_cast<std::uint32_t>(s.client.settings.frameBudget));
  qv::RunScreenshotTasks(s.client, s.game.Context(), s.platform.TickCount(), budget);
}
[[gnu::noipa]] void OwnWorkStore(ScreenshotClient& s) {
  qv::WorkBudget budget(s.platform, static_cast<std::uint32_t>(s.client.settings.frameBudget));
  qv::RunScreenshotTasks(s.client, s.game.Context(), s.platform.TickCount(), budget);
}
[[gnu::noipa]] void OwnWorkCompress(const std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& out) {
  uLongf outSize = static_cast<uLongf>(out.size());
  compress(out.data(), &outSize, rows.data(), static_cast<uLong>(rows.size()));
  benchmark::DoNotOptimize(out.data());
}

void BM_OwnWork(benchmark::State& state, bool player, std::int32_t width, std::int32_t height, Content content) {
  ScreenshotClient s(std::max(width, 1920), std::max(height, 1080), content);
  s.Type("qv_SsLog 0");
  if (player) s.Type("qv_SsOptions " + std::to_string(width) + " " + std::to_string(height) + " 50 50 1");
  const std::string name = std::string(player ? "player " : "server ") + std::to_string(width) + "x" +
                           std::to_string(height) + " " + ContentName(content);
  TableRow& row = RowNamed(name);
  qv::ScreenshotTask& task = s.client.screenshots.tasks[0];
  double fastestPng = 1e300, fastestUpload = 1e300, fastestCompress = 1e300;
  for (auto _ : state) {
    s.game.ClearRecords();
    if (player) {
      std::strcpy(task.text, "");
      task.type = 1;
      task.startTime = s.platform.TickCount();
    } else {
      const auto secret = static_cast<std::uint32_t>(s.game.Context()->authNumbers[2]);
      std::string body =
          "0 " + std::to_string(secret) + " 42 " + std::to_string(width) + " " + std::to_string(height) + " 50 50 1";
      qv::HandleScreenshotRequest(s.client, s.game.Context(),
                                  qv::ServerMessage{body.data(), static_cast<std::int32_t>(body.size())});
    }
    double png = 0, upload = 0;
    std::vector<std::uint8_t> rows;
    while (task.type != 0) {
      s.platform.AdvanceTick(600);
      const int before = task.type;
      const Clock::time_point start = Clock::now();
      if (before == 1 || before == 2) {
        OwnWorkMakingThePng(s);
      } else if (before == 3) {
        OwnWorkUpload(s);
      } else {
        OwnWorkStore(s);
      }
      const double pass = Milliseconds(Clock::now() - start);
      s.game.ClearRecords();  // the game's record of sent packets would otherwise grow and move
      if (before == 1 || before == 2) {
        png += pass;
      } else {
        upload += pass;
      }
      if (rows.empty() && task.type == 2 && task.png == nullptr && task.image != nullptr)
        rows.assign(task.image->canvas, task.image->canvas + task.image->canvasSize);
    }
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(rows.size())));
    const Clock::time_point start = Clock::now();
    OwnWorkCompress(rows, out);
    const double compress = Milliseconds(Clock::now() - start);
    fastestPng = std::min(fastestPng, png);
    fastestUpload = std::min(fastestUpload, upload);
    fastestCompress = std::min(fastestCompress, compress);
    state.SetIterationTime((png + upload) / 1000);
  }
  const double own = (fastestPng - fastestCompress) / fastestCompress * 100;
  const double uploadPct = fastestUpload / fastestCompress * 100;
  state.counters["png_own_pct"] = own;
  state.counters["after_file_pct"] = uploadPct;
  state.counters["compress_ms"] = fastestCompress;
  row.ownPct.push_back(own);
  row.uploadPct.push_back(uploadPct);
}

void Register() {
  struct Size {
    std::int32_t width, height;
  };
  const Size sizes[] = {{160, 120}, {320, 240}, {640, 480}, {1024, 768}, {1280, 960}, {1920, 1080}};
  const Content contents[] = {Content::kScene, Content::kNoise, Content::kDither2, Content::kDither4,
                              Content::kOneColour};
  for (const Content c : contents) {
    for (const bool player : {false, true}) {
      benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
          (std::string(player ? "BM_OwnWork/player_640x480/" : "BM_OwnWork/server_budget/") + ContentName(c)).c_str(),
          BM_OwnWork, player, 640, 480, c);
      b->UseManualTime()->Unit(benchmark::kMillisecond);
      if (ClockStepMicroseconds() != 0) b->Iterations(1);  // the counts of one screenshot
    }
    // The server's request at the pixel budget (328 x 248 at rate 1 after the budget's cut).
    // With frames in real time a screenshot takes its game time in the clock's time: a few each.
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        (std::string("BM_Screenshot/server_budget/") + ContentName(c)).c_str(), BM_Screenshot, false, 640, 480, c);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
    if (RealFrames()) b->Iterations(3);
    for (const Size& size : sizes) {
      b = benchmark::RegisterBenchmark((std::string("BM_Screenshot/player_") + std::to_string(size.width) + "x" +
                                        std::to_string(size.height) + "/" + ContentName(c))
                                           .c_str(),
                                       BM_Screenshot, true, size.width, size.height, c);
      b->UseManualTime()->Unit(benchmark::kMillisecond);
      if (RealFrames()) b->Iterations(3);
    }
  }
}

// The table of every screenshot run, as plain lines: the figures the frame budget is held to.
void PrintTable() {
  if (Table().empty()) return;
  std::printf("\n%-28s %14s %14s %10s %14s %14s %8s %14s %14s %12s\n", "screenshot", "longest ca ms", "(thread ms)",
              "readback ms", "making png %", "after file %", "total %", "end after s", "announced s", "frames");
  for (const TableRow& row : Table()) {
    const auto spread = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    std::printf(
        "%-28s %8.3f ±%4.2f %8.3f ±%4.2f %10.3f %8.2f ±%4.2f %8.2f ±%4.2f %8.2f %8.2f ±%4.2f %8.2f ±%4.2f %12d\n",
        row.name.c_str(), Median(row.longestCa), spread(row.longestCa) / 2, Median(row.longestCaThread),
        spread(row.longestCaThread) / 2, row.readBackMs, Median(row.ownPct), spread(row.ownPct) / 2,
        Median(row.uploadPct), spread(row.uploadPct) / 2, Median(row.ownPct) + Median(row.uploadPct),
        Median(row.gameSeconds), spread(row.gameSeconds) / 2, Median(row.announcedSeconds),
        spread(row.announcedSeconds) / 2, row.passes);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own option comes out of argv before the benchmark library reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr char kStep[] = "--clock_step_us=";
    if (std::strncmp(argv[i], kStep, sizeof kStep - 1) == 0) {
      char* end = nullptr;
      const unsigned long long step = std::strtoull(argv[i] + sizeof kStep - 1, &end, 10);
      if (end == argv[i] + sizeof kStep - 1 || *end != '\0' || step > 1000000) {
        std::fprintf(stderr, "--clock_step_us wants microseconds from 0 to 1000000\n");
        return 1;
      }
      ClockStepMicroseconds() = step;
    } else if (std::strncmp(argv[i], "--sleep_ms=", 11) == 0) {
      char* end = nullptr;
      const unsigned long sleep = std::strtoul(argv[i] + 11, &end, 10);
      if (end == argv[i] + 11 || *end != '\0' || sleep < 20 || sleep > 500) {
        std::fprintf(stderr, "--sleep_ms wants milliseconds from 20 to 500\n");
        return 1;
      }
      SleepMilliseconds() = static_cast<std::uint32_t>(sleep);
    } else if (std::strcmp(argv[i], "--real_frames") == 0) {
      RealFrames() = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
