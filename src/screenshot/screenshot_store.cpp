#include "screenshot/screenshot_store.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "game/game_calls.h"
#include "game/work_budget.h"
#include "host/client.h"
#include "net/outgoing.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "support/fixed_text.h"
#include "support/seeded_md5.h"
#include "support/ticks.h"

namespace qv {

namespace {

constexpr std::uint32_t kChunkBytes = 1024;
constexpr std::uint32_t kChunkHeader = 4;  // 'H', chunk number (big-endian, 16 bits), tag
constexpr std::uint32_t kChunkPace = 500;  // milliseconds between two chunks
constexpr char kShotFolder[] = "scrnshot\\";
constexpr char kShotLog[] = "qvsslog.htm";
// Room for the longest remote-log text: two 31-character user names, three 255-character game
// answers, four identity characters, the numbers and the digest.
constexpr std::size_t kRemoteLogText = 1280;
// Room for a log line with both of the server's names escaped at their longest.
constexpr std::size_t kLogLine = 4096;
// Each character of a text for the page becomes at most this many.
constexpr std::size_t kEscapedMax = 6;

bool IsPlayersOwn(const ScreenshotTask& task) { return task.text[0] == '\0'; }

struct ServerNames {
  char address[kQueryBufferSize];
  char hostname[kQueryBufferSize];
};

void AskServerNames(GameContext* context, ServerNames& names) {
  names.address[0] = '\0';
  GameQuery(context, QV_QUERY_SERVER_ADDRESS, names.address);
  CopyText(names.hostname, sizeof names.hostname, "sv_hostname");
  GameQuery(context, QV_QUERY_SERVER_INFO, names.hostname);
}

// text for a line of the screenshot page, which a browser opens: the characters that mark up
// HTML become entities, so a server's name stays text, and control characters (a line end among
// them) become blanks, so that it stays on its line. An entity is never cut in half.
void EscapeForPage(char* out, std::size_t size, const char* text) {
  std::size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    char one[2] = {static_cast<char>(c < 32 || c == 127 ? ' ' : c), '\0'};
    const char* piece = one;
    switch (c) {
      case '&':
        piece = "&amp;";
        break;
      case '<':
        piece = "&lt;";
        break;
      case '>':
        piece = "&gt;";
        break;
      case '"':
        piece = "&quot;";
        break;
      case '\'':
        piece = "&#39;";
        break;
      default:
        break;
    }
    const std::size_t length = std::strlen(piece);
    if (n + length >= size) break;
    std::memcpy(out + n, piece, length);
    n += length;
  }
  out[n] = '\0';
}

bool RemoteLogConfigured(const Settings& s) {
  return !s.remoteLogAddress.Empty() && !s.logUser.Empty() && !s.logPw.Empty() && s.logPort > 0;
}

// The datagram describing an uploaded screenshot: the user in the clear (so the receiver knows
// whose key to use), then the rest scrambled with the remote-log key.
void SendRemoteLog(Client& client, GameContext* context, const ScreenshotTask& task) {
  const Settings& s = client.settings;
  const LocalTime t = client.platform.LocalTimeOf(static_cast<std::int64_t>(task.captureTime));
  char name[kQueryBufferSize];
  GameCvar(context, "name", name);
  char identity[5] = "????";
  if (context != nullptr) {
    const std::size_t n = strnlen(context->playerIdentity, sizeof context->playerIdentity);
    if (n >= 4) std::memcpy(identity, context->playerIdentity + n - 4, 4);
  }
  ServerNames server;
  AskServerNames(context, server);
  const DigestHex digest(task.upload.digest);

  char text[kRemoteLogText];
  FormatText(text, sizeof text, "%s KRLC%s QVSIG%02u:%02u \"%s\" (%s) Server=%s %s %06d.png (%u bytes) %s",
             s.logUser.c_str(), s.logUser.c_str(), static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute), name,
             identity, server.address, server.hostname, task.requestNumber,
             static_cast<unsigned>(task.upload.totalSize), digest.text);
  const std::size_t user = s.logUser.Length();
  const std::size_t n = std::strlen(text) + 1;
  text[user] = '\0';
  text[2 * user + 5] = '\0';
  const std::size_t period = s.logPw.Length();
  for (std::size_t i = 0; user + 5 + i < n; ++i) {
    text[user + 5 + i] = static_cast<char>(text[user + 5 + i] ^ s.remoteLogKey[(i % period) % 16]);
  }
  GameSendTo(context, client.scheduler.sentThisDrain, s.remoteLogAddress.c_str(), s.logPort,
             static_cast<std::int32_t>(n), text);
}

void WriteText(std::FILE* file, const char* text) { std::fwrite(text, 1, std::strlen(text), file); }

// The digest of the file (seed 0) into the upload's digest, in steps while the budget lasts.
// True once it is there.
bool DigestFile(ScreenshotTask& task, const std::uint8_t* file, std::uint32_t size, WorkBudget& budget) {
  if (task.digestState == 2) return true;
  if (task.digestState == 0) {
    task.digestSteps.Start(0);
    task.digestState = 1;
  }
  while (!task.digestSteps.Step(file, size, kDigestStepBytes)) {
    if (!budget.TimeLeft()) return false;
  }
  const Md5Digest digest = task.digestSteps.Finish(file, size);
  std::memcpy(task.upload.digest, digest.bytes, sizeof task.upload.digest);
  task.digestState = 2;
  return true;
}

// The store stage's first part, once the digest is there: the log line, the page beside the
// picture, and the PNG file created. True when the file is open for writing (task.storeFile); false
// when the task ends here (not saved, or the file could not be created).
bool BeginStore(Client& client, GameContext* context, ScreenshotTask& task) {
  const bool own = IsPlayersOwn(task);
  const bool save = own || client.settings.ssSave > 0;

  const LocalTime t = client.platform.LocalTimeOf(static_cast<std::int64_t>(task.captureTime));
  const unsigned month = static_cast<unsigned>(t.month);
  const unsigned day = static_cast<unsigned>(t.day);
  const int seq = static_cast<int>(client.screenshots.fileCounter % 1000);
  ++client.screenshots.fileCounter;
  FixedText<64> pngName;
  pngName.Format("%s%s%02u%02u_%03d.png", "scrnshot", "\\", month, day, seq);
  FixedText<64> pageName(pngName.c_str());
  std::memcpy(pageName.data() + pageName.Length() - 3, "htm", 3);

  const DigestHex digest(task.upload.digest);
  if (client.settings.ssLog != 0 || own) {
    if (std::FILE* log = client.platform.OpenFile(HomeFile(client, kShotLog), "ab")) {
      ServerNames server;
      AskServerNames(context, server);
      char first[kQueryBufferSize * kEscapedMax];
      char second[kQueryBufferSize * kEscapedMax];
      EscapeForPage(first, sizeof first, own ? "Local" : server.address);
      EscapeForPage(second, sizeof second, own ? "Screenshot" : server.hostname);
      const unsigned hour = static_cast<unsigned>(t.hour);
      const unsigned minute = static_cast<unsigned>(t.minute);
      const unsigned secs = static_cast<unsigned>(t.second);
      char line[kLogLine];
      if (save) {
        FormatText(line, sizeof line,
                   "<p> <a href=%s target=_blank>%s</a> qv%06d.png [%02u:%02u:%02u] MD5=%s %s %s\r\n", pageName.c_str(),
                   pngName.c_str(), task.requestNumber, hour, minute, secs, digest.text, first, second);
      } else {
        FormatText(line, sizeof line, "<p> %02u%02u (Not Saved) qv%06d.png [%02u:%02u:%02u] MD5=%s %s %s\r\n", month,
                   day, task.requestNumber, hour, minute, secs, digest.text, first, second);
      }
      WriteText(log, line);
      std::fclose(log);
    }
  }
  if (!save) return false;

  if (std::FILE* page = client.platform.OpenFile(HomeFile(client, pageName.c_str()), "wb")) {
    char line[128];
    FormatText(line, sizeof line, "<p> <img src=%s>\r\n", pngName.c_str() + (sizeof kShotFolder - 1));
    WriteText(page, line);
    std::fclose(page);
  }

  FixedText<ConsoleState::kHomeFileSize> path(HomeFile(client, pngName.c_str()));
  std::FILE* png = client.platform.OpenFile(path.c_str(), "wb");
  if (png == nullptr) {
    ConsoleMessage(client, context, 0, "ERROR Creating Screenshot file %s", path.c_str());
    return false;
  }
  task.storeFile = png;
  task.storeWritten = 0;
  CopyText(task.storeName, sizeof task.storeName, pngName.c_str());
  return true;
}

}  // namespace

void ReleaseStoreFile(ScreenshotTask& task) {
  if (task.storeFile != nullptr) std::fclose(task.storeFile);
  task.storeFile = nullptr;
}

void UploadScreenshot(Client& client, GameContext* context, ScreenshotTask& task, std::uint32_t now,
                      WorkBudget& budget) {
  if (IsPlayersOwn(task)) {
    ++task.type;
    return;
  }
  ScreenshotUpload& upload = task.upload;
  if (upload.nextChunk == 0) {
    const ScreenImage* image = task.image;
    upload.data = image != nullptr ? image->canvas : nullptr;
    upload.totalSize = image != nullptr && image->canvas != nullptr ? image->pngSize : 0;
    FormatText(upload.fileName, sizeof upload.fileName, "qv%06d.png", task.requestNumber);
    if (!DigestFile(task, upload.data, upload.totalSize, budget)) return;
    AnnounceUpload(client, context, upload);
  }
  if (upload.lastSendTime != 0 && Elapsed(now, upload.lastSendTime) < kChunkPace) return;
  if (SendNextChunk(client, context, upload, now) == 0) return;
  if (RemoteLogConfigured(client.settings)) SendRemoteLog(client, context, task);
  ++task.type;
}

void AnnounceUpload(Client& client, GameContext* context, ScreenshotUpload& upload) {
  if (upload.tag == 0) {
    upload.tag = 'A' + static_cast<std::int32_t>(client.screenshots.tagCounter % 26);
    ++client.screenshots.tagCounter;
  }
  const char* slash = std::strrchr(upload.fileName, '\\');
  const char* name = slash != nullptr ? slash + 1 : upload.fileName;
  const DigestHex digest(upload.digest);
  char text[320];
  FormatText(text, sizeof text, "%c%lu %s %c%s", 'G', static_cast<unsigned long>(upload.totalSize), digest.text,
             static_cast<char>(upload.tag), name);
  SendTextToServer(client, context, text);
}

int SendNextChunk(Client& client, GameContext* context, ScreenshotUpload& upload, std::uint32_t now) {
  // 64-bit offset: a restart number from the server may be large enough to wrap 32 bits, and such
  // a number lies beyond the end.
  const std::uint64_t offset = static_cast<std::uint64_t>(upload.nextChunk) * kChunkBytes;
  if (upload.fileName[0] == '\0' || upload.data == nullptr || offset >= upload.totalSize) return 1;
  const std::uint32_t left = upload.totalSize - static_cast<std::uint32_t>(offset);
  const std::uint32_t n = left < kChunkBytes ? left : kChunkBytes;
  std::uint8_t chunk[kChunkHeader + kChunkBytes];
  chunk[0] = 'H';
  chunk[1] = static_cast<std::uint8_t>((upload.nextChunk >> 8) & 0xFF);
  chunk[2] = static_cast<std::uint8_t>(upload.nextChunk & 0xFF);
  chunk[3] = static_cast<std::uint8_t>(upload.tag);
  std::memcpy(chunk + kChunkHeader, upload.data + offset, n);
  SendToServer(client, context, kChunkHeader + n, chunk);
  upload.lastSendTime = now;
  ++upload.nextChunk;
  return 0;
}

void StoreScreenshot(Client& client, GameContext* context, ScreenshotTask& task, WorkBudget& budget) {
  const ScreenImage* image = task.image;
  const std::uint8_t* file = image != nullptr ? image->canvas : nullptr;
  const std::uint32_t fileSize = file != nullptr ? image->pngSize : 0;
  if (task.storeFile == nullptr) {
    const bool own = IsPlayersOwn(task);
    // Never uploaded, so stage 3 left the digest unset. Once it has had steps in this pass, the
    // log, the page and the file's creation wait for the next pass if the budget is spent.
    if (own && task.digestState != 2) {
      if (!DigestFile(task, file, fileSize, budget)) return;
      if (!budget.TimeLeft()) return;
    }
    if (!BeginStore(client, context, task)) {
      task.type = 99;
      return;
    }
    // Opening and writing the log, the page and the file is a step of its own.
    if (!budget.TimeLeft()) return;
  }
  // The PNG file, a step at a time.
  do {
    const std::uint32_t left = fileSize - task.storeWritten;
    const std::uint32_t n = left < kFileWriteStepBytes ? left : kFileWriteStepBytes;
    if (n > 0) std::fwrite(file + task.storeWritten, 1, n, task.storeFile);
    task.storeWritten += n;
  } while (task.storeWritten < fileSize && budget.TimeLeft());
  if (task.storeWritten < fileSize) return;
  ReleaseStoreFile(task);
  FixedText<ConsoleState::kHomeFileSize> path(HomeFile(client, task.storeName));
  ConsoleMessage(client, context, 0, "Screenshot saved to %s", path.c_str());
  task.type = 99;
}

}  // namespace qv
