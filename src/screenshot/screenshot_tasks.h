// The five screenshot task slots: filled by the server's 'I' request and the player's qv_GetSs,
// restarted by the server's 'O', and run one stage per periodic pass.
#pragma once

#include <cstdint>
#include <cstdio>

#include "net/server_message.h"
#include "quorvex/game_context.h"
#include "screenshot/screen_capture.h"
#include "screenshot/stamp.h"
#include "support/seeded_md5.h"

namespace qv {

struct Client;
struct ScreenImage;
struct PngEncoding;
class WorkBudget;

// One capture attempt of stage 1 between passes: the canvas cleared, the picture taken, its rows
// sampled, the stamp's rows painted, then its text.
struct CaptureWork {
  enum class Phase : std::uint8_t { kNone, kClear, kTake, kSample, kStamp, kStampRows };
  Phase phase = Phase::kNone;  // kNone: no attempt under way
  bool readBack = false;       // the take is the game's read-back
  std::uint8_t marker = 0;
  CaptureRequest request;
  StampLines lines;
  CaptureSteps capture;
  StampSteps stamp;
};

// Upload state of one task; zero when the task is created.
struct ScreenshotUpload {
  const std::uint8_t* data = nullptr;  // the PNG being sent (not owned)
  char fileName[256] = {};
  std::uint8_t digest[16] = {};
  std::int32_t tag = 0;  // 'A' to 'Z'; 0 until the first announcement
  std::uint32_t totalSize = 0;
  std::uint32_t nextChunk = 0;  // 0: announce (again) first; set by 'O'
  std::uint32_t lastSendTime = 0;
};

struct ScreenshotTask {
  char text[256] = {};  // the request text after its first word; empty for the player's own
  std::uint32_t startTime = 0;
  std::int32_t delay = 0;  // milliseconds after startTime
  std::int32_t type = 0;   // 0 free, 1-4 stages, 99 finished
  std::int32_t requestNumber = 0;
  std::int32_t failures = 0;
  std::int32_t restartCount = 0;
  ScreenImage* image = nullptr;   // owned
  std::uint32_t captureTime = 0;  // calendar seconds
  ScreenshotUpload upload;
  CaptureWork capture;         // stage 1's attempt under way, if any
  PngEncoding* png = nullptr;  // owned: the PNG stage's unfinished compression, if any
  // The file's digest, taken in steps by the upload (or, for the player's own, the store) stage;
  // the file does not change while the task lives, so one digest serves every announcement.
  SeededMD5Steps digestSteps;
  std::uint8_t digestState = 0;    // 0 not begun, 1 under way, 2 in upload.digest
  std::FILE* storeFile = nullptr;  // owned: the PNG file the store stage is writing, if any
  std::uint32_t storeWritten = 0;  // bytes of it written so far
  char storeName[64] = {};         // its name in the client's directory
};

struct ScreenshotState {
  static constexpr int kSlots = 5;
  static constexpr std::int32_t kRestartLimit = 20;
  ScreenshotTask tasks[kSlots];
  std::uint32_t tagCounter = 0;   // upload tags handed out
  std::uint32_t fileCounter = 0;  // screenshots that reached storing
};

// Upper bound of a requested width or height (the player's options and the server's request
// alike). Every size the stages compute from it (h x (3w + 1), h x w x 4, the stamped canvas and
// the compression bound) stays below 2^31.
inline constexpr std::int32_t kMaxCaptureSide = 16384;
// Sampled pixels a server's screenshot may hold before it is scaled down.
inline constexpr std::int64_t kServerPixelBudget = 82000;
// A server request passes when (check number XOR authNumbers[2]) / kRequestTestDivisor is even.
inline constexpr std::uint32_t kRequestTestDivisor = 29;

// 'I': "<seconds> [text]" fills the first free slot with a random delay inside the window.
void HandleScreenshotRequest(Client& client, GameContext* context, const ServerMessage& message);
// 'O': "PNG" + tag + ('-' | chunk number) restarts the uploads with that tag.
void HandleUploadRestart(Client& client, GameContext* context, const ServerMessage& message);
// One pass over the slots (onlySlot -1) or over one slot: each due task advances one stage; the
// first task found finished is cleared (image and encoding freed) and the pass ends there.
void RunScreenshotTasks(Client& client, GameContext* context, std::uint32_t now, WorkBudget& budget,
                        std::int32_t onlySlot = -1);
// Between two working frames: whether a task has work under way that a frame may go on with (a
// capture attempt begun, the PNG stage, the upload's digest and announcement, the store), and one
// such pass over the slots in order, with the same rules as RunScreenshotTasks. So a picture is
// finished on every frame of the game rather than every other working frame, while what waits on
// time (a request's delay, a capture's retries, the upload's paced chunks) keeps its cadence.
bool ScreenshotWorkUnderWay(const Client& client);
void ContinueScreenshotWork(Client& client, GameContext* context, std::uint32_t now, WorkBudget& budget);
// Stage 1: the request's arguments, the capture (display surface, then the game's read-back when
// the surface way calls for it) with up to three retries, the five stamp lines and the stamp. An
// attempt goes in steps while the pass's budget lasts: only the take (the rows copied under the
// surface's lock, or the read-back) is one step whatever the picture's size, so a picture is
// still one instant of the screen.
void CaptureAndStamp(Client& client, GameContext* context, ScreenshotTask& task, std::uint32_t now, WorkBudget& budget);
// The start-up run on the first slot with now as the generator's seed; the slot ends finished.
// Gives back the images and encodings of unfinished tasks (a client that goes away).
void ReleaseScreenshotTasks(Client& client);
void RunStartupScreenshot(Client& client, GameContext* context, std::uint32_t now);

}  // namespace qv
