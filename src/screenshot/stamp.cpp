#include "screenshot/stamp.h"

#include <algorithm>
#include <cstring>

#include "game/game_calls.h"
#include "host/client.h"
#include "screenshot/screen_image.h"
#include "screenshot/screenshot_tasks.h"
#include "screenshot/stamp_fonts.h"

namespace qv {

namespace {

constexpr std::uint8_t kGrey = 127;
constexpr std::uint8_t kWhite = 255;
constexpr std::uint32_t kLineCount = 5;
constexpr std::uint32_t kTextTop = 21;       // rows from the picture's end to line 1's top row
constexpr std::uint32_t kLinePitch = 13;     // rows from one line's top row to the next
constexpr std::uint32_t kTextLeft = 15;      // pixel column of every line's first cell
constexpr std::uint32_t kCellAdvance = 8;    // pixels from one character to the next
constexpr std::uint32_t kTextSideRoom = 30;  // pixels the full width keeps beside the longest line
constexpr std::uint32_t kMaxMargin = 0xFFFF;

// The whole 7-pixel cell at column x fits inside a row of rowBytes bytes (filter byte first),
// with the byte to spare that the layout keeps after the last cell.
bool CellFits(std::size_t rowBytes, std::int32_t x) {
  if (x < 0) return false;
  return (static_cast<std::uint64_t>(x) + kStampGlyphWidth) * 3 + 1 < rowBytes;
}

// Writes one row of a glyph: 7 pixels of white (set bit) or black.
void PutGlyphRow(std::uint8_t* pixel, std::uint8_t bits) {
  for (int col = 0; col < kStampGlyphWidth; ++col) {
    const std::uint8_t value = (bits >> (kStampGlyphWidth - 1 - col)) & 1 ? kWhite : 0;
    pixel[0] = value;
    pixel[1] = value;
    pixel[2] = value;
    pixel += 3;
  }
}

void FillGrey(std::uint8_t* bytes, std::size_t count) { std::memset(bytes, kGrey, count); }

// Text of the game's answer to QueryValue code for key (empty key: no question).
void QueryInto(GameContext* context, std::int32_t code, const char* key, char* answer) {
  CopyText(answer, kQueryBufferSize, key);
  GameQuery(context, code, answer);
}

}  // namespace

void ComposeStampLines(Client& client, GameContext* context, const ScreenshotTask& task, StampLines& lines) {
  char gameName[kQueryBufferSize];
  char mapName[kQueryBufferSize];
  QueryInto(context, QV_QUERY_SERVER_INFO, "gamename", gameName);
  QueryInto(context, QV_QUERY_SERVER_INFO, "mapname", mapName);
  lines.line[0].Format("Quorvex Screenshot ( ) %s %s %s", "WDN", gameName, mapName);

  if (task.text[0] == '\0') {
    const LocalTime t = client.platform.LocalTimeOf(static_cast<std::int64_t>(task.captureTime));
    lines.line[1].Format("Player: %04u.%02u.%02u %02u:%02u:%02u", static_cast<unsigned>(t.year),
                         static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                         static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
  } else {
    char address[kQueryBufferSize];
    char hostName[kQueryBufferSize];
    QueryInto(context, QV_QUERY_SERVER_ADDRESS, "", address);
    QueryInto(context, QV_QUERY_SERVER_INFO, "sv_hostname", hostName);
    lines.line[1].Format("%06d %s %s", task.requestNumber, address, hostName);
  }

  char name[kQueryBufferSize];
  GameCvar(context, "name", name);
  const FixedText<33>& guid = client.modules.assignedGuid;
  if (!guid.Empty()) {
    lines.line[2].Format("*%-32s* ", guid.c_str());
  } else {
    // The game's identity field holds up to 32 characters and need not be terminated.
    FixedText<33> identity;
    if (context != nullptr) identity.Set(context->playerIdentity, sizeof context->playerIdentity - 1);
    lines.line[2].Format("%-32s ", identity.c_str());
  }
  lines.line[2].Append(name);
}

int StampImage(Client& client, ScreenImage& image, const StampLines& lines) {
  StampSteps steps;
  if (BeginStamp(client, image, lines, steps) == 0) return 0;
  while (!StampRows(image, steps, steps.rows)) {
  }
  StampText(image, lines, steps);
  return 1;
}

int BeginStamp(Client& client, ScreenImage& image, const StampLines& lines, StampSteps& steps) {
  std::uint32_t longest = 0;
  for (const auto& line : lines.line) {
    const std::size_t length = std::strlen(line.c_str());
    if (length > longest) longest = static_cast<std::uint32_t>(length);
  }
  const std::uint32_t textWidth = longest * kCellAdvance;

  // The layout is worked out in locals and stored only once the canvas is there, so a failed
  // stamp leaves the image's margins as they were.
  const std::uint32_t sampledWidth = image.sampledWidth;
  const std::uint32_t sampledHeight = image.sampledHeight;
  const std::uint32_t top = image.marginTop;
  const std::uint32_t oldBottom = image.marginBottom;
  const std::uint32_t bottom = oldBottom + kTextTop + kLinePitch * kLineCount;
  std::uint32_t left = image.marginLeft;
  std::uint32_t right = image.marginRight;
  // A picture narrower than the text is centred by growing both side margins alike.
  const std::uint32_t wanted = textWidth + kTextSideRoom;
  const std::uint32_t width0 = left + sampledWidth + right;
  if (width0 < wanted) {
    const std::uint32_t grow = (wanted - width0 + 1) / 2;
    left += grow;
    right += grow;
  }
  if (bottom > kMaxMargin || left > kMaxMargin || right > kMaxMargin) return 0;

  // At most 65535 + 2 × 65535 pixels by 3 × 65535 rows: 64-bit products cannot overflow, and a
  // canvas past 32 bits of size is one that cannot be allocated.
  const std::uint64_t fullWidth = std::uint64_t{left} + sampledWidth + right;
  const std::uint64_t fullHeight = std::uint64_t{top} + sampledHeight + bottom;
  const std::uint64_t rowLength = fullWidth * 3 + 1;
  const std::uint64_t size = fullHeight * rowLength;
  if (size > 0xFFFFFFFFu) return 0;
  const auto canvasSize = static_cast<std::uint32_t>(size);

  if (image.canvas == nullptr || image.canvasCapacity < canvasSize) {
    client.platform.Free(image.canvas);
    image.canvas = nullptr;
    image.canvasCapacity = 0;
    auto* canvas = static_cast<std::uint8_t*>(client.platform.Allocate(canvasSize));
    if (canvas == nullptr) return 0;
    image.canvas = canvas;
    image.canvasCapacity = canvasSize;
  }
  image.marginLeft = static_cast<std::uint16_t>(left);
  image.marginRight = static_cast<std::uint16_t>(right);
  image.marginBottom = static_cast<std::uint16_t>(bottom);
  image.canvasSize = canvasSize;

  steps.rowBytes = static_cast<std::size_t>(rowLength);
  steps.rows = static_cast<std::size_t>(fullHeight);
  steps.top = top;
  steps.left = left;
  steps.sampledWidth = sampledWidth;
  steps.sampledHeight = sampledHeight;
  steps.separator = top + sampledHeight + oldBottom;
  steps.nextRow = 0;
  return 1;
}

bool StampRows(ScreenImage& image, StampSteps& steps, std::size_t maxRows) {
  const std::size_t row = steps.rowBytes;
  const std::size_t rows = steps.rows;
  const std::size_t end = std::min(rows, steps.nextRow + std::max<std::size_t>(maxRows, 1));
  const std::size_t sampledRow = steps.sampledWidth * 3 + 1;
  // The separator is the last of the rows under the picture before the text area.
  const std::size_t separator = steps.separator > 0 ? steps.separator - 1 : 0;
  for (std::size_t r = steps.nextRow; r < end; ++r) {
    std::uint8_t* line = image.canvas + r * row;
    std::memset(line, 0, row);
    // Frame: the top and bottom rows, the separator under the picture, and the first and last
    // pixel of every row between.
    if (r == 0 || r == separator || r + 1 == rows) {
      FillGrey(line + 1, row - 1);
    } else {
      FillGrey(line + 1, 3);
      FillGrey(line + row - 3, 3);
    }
    // The picture, when the capture got as far as allocating it. Rows that would lie past the
    // buffer's capacity are not read; they stay black.
    if (image.pixels != nullptr && r >= steps.top && r < steps.top + steps.sampledHeight) {
      const std::size_t i = r - steps.top;
      if ((i + 1) * sampledRow <= image.pixelsCapacity) {
        std::memcpy(line + 1 + steps.left * 3, image.pixels + i * sampledRow + 1, sampledRow - 1);
      }
    }
  }
  steps.nextRow = end;
  return steps.nextRow >= rows;
}

void StampText(ScreenImage& image, const StampLines& lines, const StampSteps& steps) {
  for (std::uint32_t n = 0; n < kLineCount; ++n) {
    const std::size_t bandTop = steps.top + steps.sampledHeight + kTextTop + kLinePitch * n;
    DrawText(image.canvas + bandTop * steps.rowBytes, steps.rowBytes, static_cast<std::int32_t>(kTextLeft),
             lines.line[n].c_str());
  }
}

void DrawText(std::uint8_t* rowStart, std::size_t rowBytes, std::int32_t x, const char* text) {
  if (rowStart == nullptr || text == nullptr) return;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!CellFits(rowBytes, x)) return;
    DrawChar(rowStart, rowBytes, x, static_cast<std::uint8_t>(*c));
    x += static_cast<std::int32_t>(kCellAdvance);
  }
}

void DrawChar(std::uint8_t* rowStart, std::size_t rowBytes, std::int32_t x, std::uint8_t byte) {
  if (rowStart == nullptr || !CellFits(rowBytes, x)) return;
  std::uint8_t* cell = rowStart + 1 + static_cast<std::size_t>(x) * 3;
  if (byte >= kStampTextFirst && byte <= kStampTextLast) {
    const std::uint8_t* glyph = kStampTextFont[byte - kStampTextFirst];
    for (int r = 0; r < kStampTextRows; ++r) PutGlyphRow(cell + r * rowBytes, glyph[r]);
    return;
  }
  // Any other byte: its high hexadecimal digit over its low one, with row 5 left as it is.
  const std::uint8_t* high = kStampDigitFont[byte >> 4];
  const std::uint8_t* low = kStampDigitFont[byte & 0x0F];
  for (int r = 0; r < kStampDigitRows; ++r) {
    PutGlyphRow(cell + r * rowBytes, high[r]);
    PutGlyphRow(cell + (r + kStampDigitRows + 1) * rowBytes, low[r]);
  }
}

}  // namespace qv
