// The one way messages reach the player: ConsoleMessage formats a text, hands it to the game's
// ConsolePrint and, while qv_LogToFile is on, appends it to the client log "qvcl.log". HomeFile
// places a file name in the client's directory; AppendLog writes one time-stamped log line.
#pragma once

#include <cstdarg>

#include "quorvex/game_context.h"
#include "support/fixed_text.h"

namespace qv {

struct Client;
class Platform;

struct ConsoleState {
  static constexpr std::size_t kMessageMax = 4096;
  static constexpr std::size_t kFormatExpandMax = 2048;  // longer formats are shown unexpanded
  static constexpr std::size_t kHomeFileSize = 512;

  char message[kMessageMax + 1] = {};
  char homeFile[kHomeFileSize] = {};
};

// Shows one message; level 0 ordinary (flags 5), 1 or more set apart (flags 7). Always 1.
// Text from outside the client is an argument, never the format.
int ConsoleMessage(Client& client, GameContext* context, int level, const char* format, ...) QV_PRINTF(4, 5);
int ConsoleMessageV(Client& client, GameContext* context, int level, const char* format, std::va_list args);

// The client's directory followed by name, in a shared 512-byte buffer that the next call
// overwrites. A path that does not fit is refused: the result is then the empty path, which the
// platform opens, creates and removes nothing by, so the operation fails as for a file that
// cannot be opened.
const char* HomeFile(Client& client, const char* name);

// Appends "[MM.DD.YYYY hh:mm:ss] text\r\n" to the file at path; silent when it cannot be opened.
void AppendLog(Platform& platform, const char* path, const char* format, ...) QV_PRINTF(3, 4);

// Expands format into buffer the way messages are built: a format longer than 2048 characters is
// copied as it stands (arguments unused), at most size - 1 characters.
void BuildMessageText(char* buffer, std::size_t size, const char* format, std::va_list args);

}  // namespace qv
