#include "console/console.h"

#include <cstring>

#include "game/game_calls.h"
#include "host/client.h"

namespace qv {

void BuildMessageText(char* buffer, std::size_t size, const char* format, std::va_list args) {
  if (size == 0) return;
  if (format == nullptr) {
    buffer[0] = '\0';
    return;
  }
  // Looking one character past the limit is enough to decide: 2048 characters are still expanded,
  // 2049 are copied raw.
  if (strnlen(format, ConsoleState::kFormatExpandMax + 1) > ConsoleState::kFormatExpandMax) {
    CopyText(buffer, size, format);
    return;
  }
  FormatTextV(buffer, size, format, args);
}

int ConsoleMessageV(Client& client, GameContext* context, int level, const char* format, std::va_list args) {
  char* text = client.console.message;
  BuildMessageText(text, sizeof client.console.message, format, args);
  GamePrint(context, text, level > 0 ? QV_PRINT_SET_APART : QV_PRINT_ORDINARY);
  if (client.settings.logToFile != 0) {
    AppendLog(client.platform, HomeFile(client, "qvcl.log"), "%s", text);
  }
  return 1;
}

int ConsoleMessage(Client& client, GameContext* context, int level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ConsoleMessageV(client, context, level, format, args);
  va_end(args);
  return 1;
}

const char* HomeFile(Client& client, const char* name) {
  char* buffer = client.console.homeFile;
  const std::size_t homeLength = client.life.home.Length();
  // No separator is put between the two parts, so home must already end with one. With a home of
  // 500 characters, a name of 11 fits together with its NUL and one of 12 is refused.
  const std::size_t nameLength = name != nullptr ? strnlen(name, ConsoleState::kHomeFileSize) : 0;
  // A cut path would name another file: refuse it with the empty path, which names none.
  if (homeLength + nameLength >= ConsoleState::kHomeFileSize) {
    buffer[0] = '\0';
    return buffer;
  }
  std::memcpy(buffer, client.life.home.c_str(), homeLength);
  if (nameLength > 0) std::memcpy(buffer + homeLength, name, nameLength);
  buffer[homeLength + nameLength] = '\0';
  return buffer;
}

void AppendLog(Platform& platform, const char* path, const char* format, ...) {
  std::FILE* file = platform.OpenFile(path, "ab");
  if (file == nullptr) return;
  char text[ConsoleState::kMessageMax + 1];
  std::va_list args;
  va_start(args, format);
  BuildMessageText(text, sizeof text, format, args);
  va_end(args);
  // A log line holds one line: line ends inside a message (a server's text may carry them) would
  // let it write lines that look like the log's own.
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\r' || *p == '\n') *p = ' ';
  }
  const LocalTime t = platform.LocalNow();
  char line[ConsoleState::kMessageMax + 32];
  const std::size_t n =
      FormatText(line, sizeof line, "[%02u.%02u.%04u %02u:%02u:%02u] %s\r\n", static_cast<unsigned>(t.month),
                 static_cast<unsigned>(t.day), static_cast<unsigned>(t.year), static_cast<unsigned>(t.hour),
                 static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second), text);
  std::fwrite(line, 1, n, file);
  // Committed line by line, so the log is whole on disk however the game ends.
  platform.FlushToDisk(file);
  std::fclose(file);
}

}  // namespace qv
