// capture_host: a Windows game stand-in that puts a picture of its own on the screen and checks
// that the built qvcl.dll's screenshots show what the screen showed. It opens two windows: a
// backdrop over the whole screen and, in front of it, the "game" window, both painted from
// patterns whose every pixel is known here. It then drives the client through cb and ca as a game
// does, with the GameContext filled by raw byte offsets and its callbacks forwarded to a SimGame;
// a SimServer, fed from SendPacket, reassembles the uploads. Every screenshot is decoded here from
// the uploaded and the saved PNG and compared pixel by pixel with the picture that the capture's
// rules make of the screen:
//   - the game window in front: taken from the display surface (marker 0xB1), cut to the window's
//     normal-position rectangle counted one column and one row wider than the window, placed by
//     the percentages, thinned by the sample rate, each pixel as the display's format keeps it;
//   - that window in the screen's bottom-right corner: the column and row past the screen's edge
//     are not read and stay black;
//   - the window minimized: "Window Not Showing", a black picture (marker 0xB0);
//   - the window painted in one colour: the game's read-back instead (marker 0xB2).
//
//   capture_host.exe [PATH\qvcl.dll]     (default: qvcl.dll next to this program)
//
// Prints one line per check and "N passed, M failed"; exits non-zero when a check fails. Where no
// window can be shown (wine without an X display) it prints "SKIP  no display: ..." and exits 0,
// unless QV_CAPTURE_SCREEN_BITS is set: then a display is required, of that many bits per pixel
// as GDI reports them (32 for an X screen of depth 24, 16 for depth 16).
#include <windows.h>
// clang-format off
#include <ddraw.h>
// clang-format on

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "screenshot/stamp.h"
#include "sim/sim_game.h"
#include "sim/sim_server.h"
#include "game_record.h"

namespace {

using namespace qv::e2e;

void Info(const std::string& text) {
  std::printf("INFO  %s\n", text.c_str());
  std::fflush(stdout);
}

// Milliseconds of the performance counter.
double NowMs() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / frequency;
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// ---- what our windows put on the screen ----

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
  std::string Text() const { return Hex((red << 16) | (green << 8) | blue, 6); }
};

// The game window's picture: neighbouring pixels differ in every direction by more than a 5-bit
// component can hide, and the low bits of every component vary, so a picture shifted by one
// pixel, sampled at the wrong step or expanded the wrong way does not match.
Rgb PicturePixel(int column, int row) {
  return {static_cast<std::uint8_t>(column * 37 + row * 11 + 5), static_cast<std::uint8_t>(column * 13 + row * 29 + 71),
          static_cast<std::uint8_t>((column ^ row) * 9 + 130)};
}
// The backdrop, by screen position: what lies around the game window.
Rgb BackdropPixel(int x, int y) {
  return {static_cast<std::uint8_t>(x * 5 + y * 2), static_cast<std::uint8_t>(y * 7 + 3),
          static_cast<std::uint8_t>(x * 3 + 40 + (y & 1) * 64)};
}
constexpr Rgb kSolidColour = {0x5B, 0xA7, 0x3D};
// The game's own screen behind its read-back function.
Rgb ReadBackPixel(int column, int rowFromTop) {
  return {static_cast<std::uint8_t>(column * 7 + 1), static_cast<std::uint8_t>(rowFromTop * 9 + 2),
          static_cast<std::uint8_t>((column + rowFromTop) * 5 + 3)};
}

constexpr int kWindowWidth = 90;
constexpr int kWindowHeight = 60;
constexpr int kWindowLeft = 37;
constexpr int kWindowTop = 23;
constexpr int kGameScreenWidth = 160;
constexpr int kGameScreenHeight = 120;

// What one of our windows paints: a 32-bit top-down bitmap, or one colour.
struct Painting {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> bits;  // 0x00RRGGBB
  bool solid = false;
  Rgb colour;
};

std::uint32_t Packed(const Rgb& c) { return (c.red << 16) | (c.green << 8) | c.blue; }

LRESULT CALLBACK PaintWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* painting = reinterpret_cast<Painting*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == WM_ERASEBKGND && painting != nullptr) return 1;  // WM_PAINT covers every pixel
  if (message != WM_PAINT || painting == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (painting->solid) {
    HBRUSH brush = CreateSolidBrush(RGB(painting->colour.red, painting->colour.green, painting->colour.blue));
    RECT all = {0, 0, painting->width, painting->height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
  } else {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = painting->width;
    info.bmiHeader.biHeight = -painting->height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, painting->width, painting->height, 0, 0, 0, painting->height, painting->bits.data(),
                      &info, DIB_RGB_COLORS);
  }
  EndPaint(window, &paint);
  return 0;
}

// Handles our windows' messages for about ms milliseconds, then makes sure GDI has drawn.
void Pump(DWORD ms) {
  const DWORD start = GetTickCount();
  do {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(5);
  } while (GetTickCount() - start < ms);
  GdiFlush();
}

// The display's pixel format as GDI and DirectDraw report it.
struct DisplayFormat {
  int gdiBits = 0;
  int surfaceBits = 0;  // DirectDraw's display mode, 0 when it could not be asked
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  std::string Text() const {
    std::string text = "GDI " + std::to_string(gdiBits) + " bits per pixel; DirectDraw display mode ";
    if (surfaceBits == 0) return text + "unavailable";
    return text + std::to_string(surfaceBits) + " bits, masks R " + Hex(redMask, 6) + " G " + Hex(greenMask, 6) +
           " B " + Hex(blueMask, 6);
  }
};

// Asks DirectDraw for the display mode (the format of the primary surface), so that the report
// says what the capture will meet and the expectation follows the surface's own masks.
void AskDisplayMode(DisplayFormat* format) {
  using CreateFn = HRESULT(WINAPI*)(GUID*, LPDIRECTDRAW*, IUnknown*);
  HMODULE library = LoadLibraryA("ddraw.dll");
  if (library == nullptr) return;
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreate")));
  LPDIRECTDRAW display = nullptr;
  if (create != nullptr && SUCCEEDED(create(nullptr, &display, nullptr)) && display != nullptr) {
    DDSURFACEDESC mode = {};
    mode.dwSize = sizeof mode;
    if (SUCCEEDED(display->GetDisplayMode(&mode))) {
      format->surfaceBits = static_cast<int>(mode.ddpfPixelFormat.dwRGBBitCount);
      format->redMask = mode.ddpfPixelFormat.dwRBitMask;
      format->greenMask = mode.ddpfPixelFormat.dwGBitMask;
      format->blueMask = mode.ddpfPixelFormat.dwBBitMask;
    }
    display->Release();
  }
  FreeLibrary(library);
}

int MaskBits(std::uint32_t mask) {
  int n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

// A colour as the screenshot shows it after the display kept it: a 15- or 16-bit display keeps
// the high bits of each component, and the capture does not fill the low bits again.
bool Quantiser(const DisplayFormat& format, Rgb (**quantise)(const Rgb&)) {
  if (format.surfaceBits == 32 || format.surfaceBits == 24) {
    *quantise = [](const Rgb& c) { return c; };
    return true;
  }
  if (format.surfaceBits == 16 && MaskBits(format.redMask) == 5 && MaskBits(format.greenMask) == 6 &&
      MaskBits(format.blueMask) == 5) {
    *quantise = [](const Rgb& c) {
      return Rgb{static_cast<std::uint8_t>(c.red & 0xF8), static_cast<std::uint8_t>(c.green & 0xFC),
                 static_cast<std::uint8_t>(c.blue & 0xF8)};
    };
    return true;
  }
  if (format.surfaceBits == 16 && MaskBits(format.greenMask) == 5) {
    *quantise = [](const Rgb& c) {
      return Rgb{static_cast<std::uint8_t>(c.red & 0xF8), static_cast<std::uint8_t>(c.green & 0xF8),
                 static_cast<std::uint8_t>(c.blue & 0xF8)};
    };
    return true;
  }
  return false;
}

// The screen as our windows paint it. Screen coordinates; rectangles with exclusive right and
// bottom, as Windows keeps them.
struct ScreenModel {
  int width = 0;
  int height = 0;
  RECT window = {};
  const Painting* game = nullptr;
  Rgb (*quantise)(const Rgb&) = nullptr;

  bool OnScreen(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  Rgb Painted(int x, int y) const {
    if (x >= window.left && x < window.right && y >= window.top && y < window.bottom) {
      return game->solid ? game->colour : PicturePixel(x - window.left, y - window.top);
    }
    return BackdropPixel(x, y);
  }
};

// ---- the pictures a screenshot should hold ----

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  std::vector<POINT> source;  // where each pixel came from on the screen (display-surface shots)
  const Rgb& At(int column, int row) const { return pixels[static_cast<std::size_t>(row) * width + column]; }
};

struct Request {
  int width, height, x, y, rate;
  int Rate() const { return rate == 1 || rate == 2 || rate == 4 ? rate : 1; }
};

int AtLeastOne(int n) { return n < 1 ? 1 : n; }

// The display-surface way: the request cut to the window's normal-position rectangle, taken as
// right - left + 1 by bottom - top + 1, placed within it by the percentages, sampled every rate
// pixels; a pixel off the screen is never read and stays black.
Picture ExpectedSurfaceShot(const ScreenModel& screen, const RECT& normal, const Request& r) {
  const int windowWidth = normal.right - normal.left + 1;
  const int windowHeight = normal.bottom - normal.top + 1;
  const int width = std::min(r.width, windowWidth);
  const int height = std::min(r.height, windowHeight);
  const int x = (windowWidth - width) * r.x / 100;
  const int y = (windowHeight - height) * r.y / 100;
  Picture p;
  p.width = AtLeastOne(width / r.Rate());
  p.height = AtLeastOne(height / r.Rate());
  for (int k = 0; k < p.height; ++k) {
    for (int j = 0; j < p.width; ++j) {
      const POINT at = {normal.left + x + j * r.Rate(), normal.top + y + k * r.Rate()};
      p.source.push_back(at);
      p.pixels.push_back(screen.OnScreen(at.x, at.y) ? screen.quantise(screen.Painted(at.x, at.y)) : Rgb{});
    }
  }
  return p;
}

// The game's read-back way: the request cut to the game's screen, placed from its bottom-left
// corner, the picture's top row first.
Picture ExpectedReadBackShot(const Request& r) {
  const int width = std::min(r.width, kGameScreenWidth);
  const int height = std::min(r.height, kGameScreenHeight);
  const int x = r.x * (kGameScreenWidth - width) / 100;
  const int y = r.y * (kGameScreenHeight - height) / 100;
  Picture p;
  p.width = AtLeastOne(width / r.Rate());
  p.height = AtLeastOne(height / r.Rate());
  for (int k = 0; k < p.height; ++k) {
    const int fromBottom = y + (p.height - 1 - k) * r.Rate();
    for (int j = 0; j < p.width; ++j)
      p.pixels.push_back(ReadBackPixel(x + j * r.Rate(), kGameScreenHeight - 1 - fromBottom));
  }
  return p;
}

Picture Black(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(static_cast<std::size_t>(width) * height, Rgb{});
  return p;
}

// ---- PNG files of the client's form, read back ----

struct PngRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rows;  // height rows of a filter byte and width RGB triples
  std::size_t RowBytes() const { return std::size_t{width} * 3 + 1; }
  Rgb Pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rows.data() + y * RowBytes() + 1 + x * 3;
    return {p[0], p[1], p[2]};
  }
};

bool Refuse(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

// Reads a PNG of the form the client writes: signature, IHDR (8-bit truecolour, no interlace),
// one IDAT, IEND, every chunk's CRC right, every row filtered with filter 0. The reason when not.
bool ReadPng(const std::string& file, PngRows* png, std::string* why) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
  if (file.size() < 8 || std::memcmp(p, kSignature, 8) != 0) return Refuse(why, "no PNG signature");
  std::size_t at = 8;
  std::vector<std::string> order;
  const std::uint8_t* idat = nullptr;
  std::uint32_t idatLength = 0;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = BigEndian(p + at);
    if (length > file.size() - at - 12) return Refuse(why, "a chunk runs past the file");
    const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
    const uLong crc = crc32(0, p + at + 4, length + 4);
    if (crc != BigEndian(p + at + 8 + length)) return Refuse(why, "bad CRC of " + type);
    order.push_back(type);
    if (type == "IHDR") {
      if (length != 13) return Refuse(why, "IHDR of " + std::to_string(length) + " bytes");
      png->width = BigEndian(p + at + 8);
      png->height = BigEndian(p + at + 12);
      const std::uint8_t* h = p + at + 16;
      if (h[0] != 8 || h[1] != 2 || h[2] != 0 || h[3] != 0 || h[4] != 0) return Refuse(why, "not 8-bit RGB");
    } else if (type == "IDAT") {
      idat = p + at + 8;
      idatLength = length;
    }
    at += 12 + length;
  }
  if (at != file.size() || order != std::vector<std::string>{"IHDR", "IDAT", "IEND"}) {
    return Refuse(why, "chunks are not IHDR, IDAT, IEND");
  }
  if (png->width == 0 || png->height == 0 || png->width > 4096 || png->height > 4096) {
    return Refuse(why, "picture of " + std::to_string(png->width) + " x " + std::to_string(png->height));
  }
  png->rows.assign(png->RowBytes() * png->height + 1, 0xEE);
  uLongf n = static_cast<uLongf>(png->rows.size());
  if (uncompress(png->rows.data(), &n, idat, idatLength) != Z_OK || n != png->rows.size() - 1) {
    return Refuse(why, "IDAT does not inflate to the picture's rows");
  }
  png->rows.pop_back();
  for (std::uint32_t y = 0; y < png->height; ++y) {
    if (png->rows[y * png->RowBytes()] != 0) return Refuse(why, "row " + std::to_string(y) + " is not filter 0");
  }
  return true;
}

// The stamp's layout around a sampled picture: 10 rows above it, its side margins alike, five
// text lines in the 96 rows under it (line 1's top row 21 rows below the picture, 13 rows apart),
// each line drawn from column 15, the capture marker the 21st character of line 1.
constexpr std::uint32_t kPictureTop = 10;
constexpr std::uint32_t kRowsBelow = 96;
constexpr std::uint32_t kFirstLine = 21;
constexpr std::uint32_t kLinePitch = 13;
constexpr std::int32_t kTextLeft = 15;
constexpr std::int32_t kMarkerLeft = kTextLeft + 20 * 8;

// The 11 rows of a text line as the client's stamp draws it, against the PNG's rows.
bool BandMatches(const PngRows& png, std::uint32_t lineTop, std::int32_t fromColumn, std::int32_t toColumn,
                 void (*draw)(std::uint8_t*, std::size_t, const void*), const void* what) {
  std::vector<std::uint8_t> band(png.RowBytes() * 11, 0);
  draw(band.data(), png.RowBytes(), what);
  for (std::uint32_t r = 0; r < 11; ++r) {
    const std::size_t from = 1 + static_cast<std::size_t>(fromColumn) * 3;
    const std::size_t bytes = static_cast<std::size_t>(toColumn - fromColumn) * 3;
    if (std::memcmp(band.data() + r * png.RowBytes() + from, png.rows.data() + (lineTop + r) * png.RowBytes() + from,
                    bytes) != 0) {
      return false;
    }
  }
  return true;
}

bool LineShows(const PngRows& png, std::uint32_t lineTop, const std::string& text) {
  // From the first text column to the one before the frame's right edge.
  return BandMatches(
      png, lineTop, 1, static_cast<std::int32_t>(png.width) - 1,
      [](std::uint8_t* band, std::size_t rowBytes, const void* t) {
        qv::DrawText(band, rowBytes, kTextLeft, static_cast<const std::string*>(t)->c_str());
      },
      &text);
}

bool MarkerIs(const PngRows& png, std::uint32_t lineTop, std::uint8_t marker) {
  return BandMatches(
      png, lineTop, kMarkerLeft, kMarkerLeft + 7,
      [](std::uint8_t* band, std::size_t rowBytes, const void* m) {
        qv::DrawChar(band, rowBytes, kMarkerLeft, *static_cast<const std::uint8_t*>(m));
      },
      &marker);
}

// What one screenshot must show: its picture, its marker and stamp lines 4 and 5.
struct Expectation {
  Picture picture;
  std::uint8_t marker;
  std::string line4;
  std::string line5;
};

std::string ScreenPixelText(const POINT& at) {
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  return Hex((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c), 6);
}

void CheckStamped(Checks& checks, const std::string& which, const PngRows& png, const Expectation& e) {
  const Picture& want = e.picture;
  if (png.height != kPictureTop + want.height + kRowsBelow || png.width < static_cast<std::uint32_t>(want.width) + 20) {
    checks.Expect(false, which + " is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                             ", expected a picture of " + std::to_string(want.width) + " x " +
                             std::to_string(want.height) + " inside");
    return;
  }
  const std::uint32_t left = (png.width - want.width) / 2;
  int wrong = 0;
  std::string first;
  for (int k = 0; k < want.height; ++k) {
    for (int j = 0; j < want.width; ++j) {
      const Rgb got = png.Pixel(left + j, kPictureTop + k);
      if (got == want.At(j, k)) continue;
      if (wrong++ == 0) {
        first = "pixel (" + std::to_string(j) + ", " + std::to_string(k) + ") is " + got.Text() + ", expected " +
                want.At(j, k).Text();
        if (!want.source.empty()) {
          const POINT& at = want.source[static_cast<std::size_t>(k) * want.width + j];
          first += " (screen " + std::to_string(at.x) + ", " + std::to_string(at.y) + ", which GDI reads as " +
                   ScreenPixelText(at) + ")";
        }
      }
    }
  }
  checks.Expect(wrong == 0, which + ": " + std::to_string(wrong) + " of " + std::to_string(want.pixels.size()) +
                                " pixels differ, first " + first);
  const std::uint32_t lineTop = kPictureTop + want.height + kFirstLine;
  checks.Expect(MarkerIs(png, lineTop, e.marker), which + ": line 1 does not show the marker " + Hex(e.marker, 2));
  checks.Expect(LineShows(png, lineTop + 3 * kLinePitch, e.line4), which + ": line 4 is not '" + e.line4 + "'");
  checks.Expect(LineShows(png, lineTop + 4 * kLinePitch, e.line5), which + ": line 5 is not '" + e.line5 + "'");
}

void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveFolder(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

// ---- what each step of the display-surface way costs here ----

// The steps of a display-surface capture, as the client takes them, each timed: the window
// checks, DirectDraw's object, its version-4 interface, the cooperative level, the primary
// surface, the lock (of the whole surface, or of the window's rectangle), the copy of the
// window's rows, the unlock, the palette of the screen and the release. Printed per round, so the
// first round (first use of DirectDraw in the process) and later ones can be told apart.
void TimeSurfaceSteps(const char* round, HWND game, bool lockRectangle) {
  using CreateFn = HRESULT(WINAPI*)(GUID*, LPDIRECTDRAW*, IUnknown*);
  static const GUID kDirectDraw4 = {0x9c59509a, 0x39bd, 0x11d1, {0x8c, 0x4a, 0x00, 0xc0, 0x4f, 0xd9, 0x30, 0xc5}};
  std::string line = std::string(round) + (lockRectangle ? " (lock of the window's rectangle):" : ":");
  auto step = [&](const char* name, double start) {
    char text[64];
    std::snprintf(text, sizeof text, " %s %.2f", name, NowMs() - start);
    line += text;
  };
  double t = NowMs();
  HWND front = GetForegroundWindow();
  DWORD process = 0;
  GetWindowThreadProcessId(front, &process);
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof placement;
  GetWindowPlacement(game, &placement);
  step("window", t);
  t = NowMs();
  HMODULE library = LoadLibraryA("ddraw.dll");
  auto create = library != nullptr
                    ? reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreate")))
                    : nullptr;
  step("load", t);
  LPDIRECTDRAW first = nullptr;
  t = NowMs();
  if (create == nullptr || FAILED(create(nullptr, &first, nullptr)) || first == nullptr) {
    Info(line + " DirectDrawCreate failed");
    return;
  }
  step("create", t);
  t = NowMs();
  LPDIRECTDRAW4 display = nullptr;
  const HRESULT asked = first->QueryInterface(kDirectDraw4, reinterpret_cast<void**>(&display));
  first->Release();
  step("interface", t);
  if (FAILED(asked) || display == nullptr) {
    Info(line + " no interface");
    return;
  }
  t = NowMs();
  display->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  step("cooperate", t);
  t = NowMs();
  DDSURFACEDESC2 description = {};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS;
  description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  LPDIRECTDRAWSURFACE4 surface = nullptr;
  const HRESULT made = display->CreateSurface(&description, &surface, nullptr);
  step("surface", t);
  if (SUCCEEDED(made) && surface != nullptr) {
    RECT area = placement.rcNormalPosition;
    t = NowMs();
    DDSURFACEDESC2 locked = {};
    locked.dwSize = sizeof locked;
    const HRESULT lock = surface->Lock(lockRectangle ? &area : nullptr, &locked, DDLOCK_WAIT, nullptr);
    step("lock", t);
    if (SUCCEEDED(lock)) {
      t = NowMs();
      std::vector<std::uint8_t> rows;
      const int bytes = static_cast<int>(locked.ddpfPixelFormat.dwRGBBitCount / 8);
      const int width = area.right - area.left;
      const int height = area.bottom - area.top;
      const auto* base = static_cast<const std::uint8_t*>(locked.lpSurface);
      for (int r = 0; r < height; ++r) {
        const std::uint8_t* row =
            lockRectangle ? base + r * locked.lPitch : base + (area.top + r) * locked.lPitch + area.left * bytes;
        rows.insert(rows.end(), row, row + width * bytes);
      }
      step("copy", t);
      t = NowMs();
      surface->Unlock(lockRectangle ? &area : nullptr);
      step("unlock", t);
    }
    t = NowMs();
    HDC screen = GetDC(nullptr);
    PALETTEENTRY entries[256];
    GetSystemPaletteEntries(screen, 0, 256, entries);
    ReleaseDC(nullptr, screen);
    step("palette", t);
    t = NowMs();
    surface->Release();
  } else {
    t = NowMs();
  }
  display->Release();
  step("release", t);
  FreeLibrary(library);
  Info(line + " ms");
}

// ---- the host ----

class Host {
 public:
  Host(EventEntry cb, FrameEntry ca) : cb_(cb), ca_(ca) {}

  std::int32_t Line(const char* text) {
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    return cb_(g_record, 14, static_cast<std::int32_t>(std::strlen(text)), copy.data(), 0);
  }
  std::int32_t Packet(const std::string& frame) {
    std::vector<char> copy(frame.begin(), frame.end());
    copy.push_back('\0');
    return cb_(g_record, 13, static_cast<std::int32_t>(frame.size()), copy.data(), 0);
  }
  // One frame after more than the client's 60 ms interval, our windows' messages handled meanwhile.
  // Each ca call is timed; LongestCall gives the longest since the last TakeLongestCall.
  // The version query (code 17), which a game makes as it loads the client; timed like a frame.
  std::int32_t Version() {
    const double start = NowMs();
    const std::int32_t result = cb_(g_record, 17, 0, nullptr, 0);
    longest_ = std::max(longest_, NowMs() - start);
    return result;
  }
  std::int32_t Frame(DWORD pumpMs = 70) {
    Pump(pumpMs);
    const double start = NowMs();
    const std::int32_t result = ca_(g_record, 0);
    const double took = NowMs() - start;
    longest_ = std::max(longest_, took);
    processLongest_ = std::max(processLongest_, took);
    if (firstCall_ < 0) firstCall_ = took;
    return result;
  }
  double TakeLongestCall() {
    const double longest = longest_;
    longest_ = 0;
    return longest;
  }
  // The longest ca of the whole run, and the first one.
  double ProcessLongestCall() const { return processLongest_; }
  double FirstCall() const { return firstCall_; }

 private:
  double longest_ = 0;
  double processLongest_ = 0;
  double firstCall_ = -1;
  EventEntry cb_;
  FrameEntry ca_;
};

struct SavedShot {
  bool arrived = false;
  std::string path;
  std::string file;
};

// Frames until the client reports one more saved screenshot (at most 30 s); that file.
SavedShot AwaitSaved(Host& host, qv::sim::SimGame& game) {
  static const std::string kSaved = "Screenshot saved to ";
  const int before = CountStarting(game, kSaved);
  SavedShot shot;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000 && CountStarting(game, kSaved) == before) host.Frame();
  for (const qv::sim::PrintedLine& line : game.printed) {
    if (line.text.rfind(kSaved, 0) == 0) shot.path = line.text.substr(kSaved.size());
  }
  shot.arrived = CountStarting(game, kSaved) > before;
  if (shot.arrived) shot.file = ReadWholeFile(shot.path);
  return shot;
}

std::string AttemptedLine(const Request& r) {
  return "Attempted: w=" + std::to_string(r.width) + " X h=" + std::to_string(r.height) +
         " at (x=" + std::to_string(r.x) + "%,y=" + std::to_string(r.y) + "%)";
}
std::string ResultingLine(const Picture& p, const Request& r) {
  return "Resulting: w=" + std::to_string(p.width) + " X h=" + std::to_string(p.height) +
         " sample=" + std::to_string(r.Rate());
}

struct Windows {
  HWND backdrop = nullptr;
  HWND game = nullptr;
  Painting backdropPainting;
  Painting gamePainting;
};

HWND MakeWindow(const char* className, DWORD exStyle, int x, int y, Painting* painting) {
  HWND window = CreateWindowExA(exStyle, className, "", WS_POPUP, x, y, painting->width, painting->height, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(painting));
  return window;
}

// The backdrop over the whole screen, the game window at (left, top) in front of it.
bool OpenWindows(Windows& w, int screenWidth, int screenHeight) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &PaintWindow;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "qv_capture_host";
  windowClass.hCursor = nullptr;
  RegisterClassA(&windowClass);

  w.backdropPainting.width = screenWidth;
  w.backdropPainting.height = screenHeight;
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) w.backdropPainting.bits.push_back(Packed(BackdropPixel(x, y)));
  }
  w.gamePainting.width = kWindowWidth;
  w.gamePainting.height = kWindowHeight;
  for (int y = 0; y < kWindowHeight; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) w.gamePainting.bits.push_back(Packed(PicturePixel(x, y)));
  }
  w.gamePainting.colour = kSolidColour;

  w.backdrop = MakeWindow(windowClass.lpszClassName, WS_EX_TOOLWINDOW, 0, 0, &w.backdropPainting);
  if (w.backdrop == nullptr) return false;
  w.game = MakeWindow(windowClass.lpszClassName, WS_EX_TOPMOST, kWindowLeft, kWindowTop, &w.gamePainting);
  if (w.game == nullptr) return false;
  ShowWindow(w.backdrop, SW_SHOWNOACTIVATE);
  ShowWindow(w.game, SW_SHOWNORMAL);
  SetForegroundWindow(w.game);
  UpdateWindow(w.backdrop);
  UpdateWindow(w.game);
  Pump(300);
  return true;
}

// Brings the game window to the front, repainted, and reports where Windows keeps it.
bool BringToFront(const Windows& w, RECT* normal, std::string* why) {
  SetForegroundWindow(w.game);
  RedrawWindow(w.backdrop, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RedrawWindow(w.game, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Pump(250);
  if (GetForegroundWindow() != w.game) return Refuse(why, "the game window is not in front");
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(w.game, &placement)) return Refuse(why, "no window placement");
  *normal = placement.rcNormalPosition;
  return true;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom);
}

// What the steps share: the check tally, the windows and what the screen should show in them, the
// simulated game and its server, the loaded client, and where the game window was last found.
// The steps run in the order of Run, each on the state the one before left.
struct Session {
  Checks checks;
  int screenWidth = 0;
  int screenHeight = 0;
  Windows windows;
  ScreenModel model;
  qv::sim::SimGame game;
  qv::sim::SimServer server;
  std::string home;
  HMODULE module = nullptr;
  std::optional<Host> loaded;
  RECT normal = {};
  std::string why;
  const RECT placed = {kWindowLeft, kWindowTop, kWindowLeft + kWindowWidth, kWindowTop + kWindowHeight};

  // A player's screenshot: the options' request, taken with qv_GetSs.
  SavedShot PlayerShot(const Request& r) {
    Host& host = *loaded;
    char line[96];
    std::snprintf(line, sizeof line, "qv_SsOptions %d %d %d %d %d", r.width, r.height, r.x, r.y, r.rate);
    host.Line(line);
    host.Frame();
    host.Line("qv_GetSs");
    return AwaitSaved(host, game);
  }
  // A server's request: delay window 0, a check number that passes against authNumbers[2] = 0.
  SavedShot ServerShot(int requestNumber, const Request& r, std::string* uploaded, std::string* problem) {
    Host& host = *loaded;
    const std::size_t before = server.uploads.size();
    const std::string text = "I0 3 " + std::to_string(requestNumber) + " " + std::to_string(r.width) + " " +
                             std::to_string(r.height) + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
                             std::to_string(r.rate);
    host.Packet(server.Plain(text));
    SavedShot saved = AwaitSaved(host, game);
    char name[16];
    std::snprintf(name, sizeof name, "qv%06d.png", requestNumber);
    if (server.uploads.size() != before + 1) {
      *problem = std::to_string(server.uploads.size() - before) + " uploads arrived";
    } else {
      const qv::sim::ReceivedUpload& up = server.uploads.back();
      if (up.name != name || !up.complete || !up.digestMatches) {
        *problem = "upload " + up.name + (up.complete ? "" : " incomplete") +
                   (up.digestMatches ? "" : ", its MD5 not the announced one");
      }
      uploaded->assign(up.data.begin(), up.data.end());
    }
    for (const std::string& p : server.uploadProblems) *problem += "; " + p;
    server.uploadProblems.clear();
    return saved;
  }
  // Both PNG files of a server's screenshot, or the one of a player's, against the expectation.
  void CheckFiles(const std::string& which, const SavedShot& saved, const std::string* uploaded, const Expectation& e) {
    checks.Expect(saved.arrived, which + ": no screenshot was saved");
    if (!saved.arrived) return;
    std::vector<std::pair<std::string, const std::string*>> files = {{"saved " + saved.path, &saved.file}};
    if (uploaded != nullptr) {
      files.push_back({"uploaded", uploaded});
      checks.Expect(*uploaded == saved.file, "the saved file is not the uploaded one");
    }
    for (const auto& [name, file] : files) {
      PngRows png;
      std::string why;
      if (!ReadPng(*file, &png, &why)) {
        checks.Expect(false, name + ": " + why);
        continue;
      }
      CheckStamped(checks, name, png, e);
    }
  }
};

// The display's format, and the expectation of its pixels; false when there is none.
bool CheckDisplay(Session& s, const char* wanted) {
  ScreenModel& model = s.model;
  Checks& checks = s.checks;
  const int wantedBits = std::atoi(wanted);
  DisplayFormat format;
  {
    HDC screen = GetDC(nullptr);
    format.gdiBits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
  }
  AskDisplayMode(&format);
  Info("display " + std::to_string(s.screenWidth) + " x " + std::to_string(s.screenHeight) + ": " + format.Text());
  model.width = s.screenWidth;
  model.height = s.screenHeight;
  model.game = &s.windows.gamePainting;
  checks.Expect(wantedBits == 0 || format.gdiBits == wantedBits,
                "the display has " + std::to_string(format.gdiBits) + " bits per pixel, not " + wanted);
  checks.Expect(Quantiser(format, &model.quantise), "no expectation for this display format");
  checks.End("display: " + format.Text());
  return model.quantise != nullptr;
}

// The simulated game: its screen (what its read-back gives), its home folder and its record.
bool PrepareGame(Session& s) {
  qv::sim::SimGame& game = s.game;
  g_game = &game;
  s.server.Attach(game);
  game.SetScreenSize(kGameScreenWidth, kGameScreenHeight);
  {
    std::vector<std::uint8_t>& pixels = game.Screen();
    for (int row = 0; row < kGameScreenHeight; ++row) {
      for (int column = 0; column < kGameScreenWidth; ++column) {
        const Rgb c = ReadBackPixel(column, row);
        std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(row) * kGameScreenWidth + column) * 3;
        p[0] = c.red;
        p[1] = c.green;
        p[2] = c.blue;
      }
    }
  }
  s.home = MakeTempFolder("qvcap");
  if (s.home.empty()) {
    std::printf("FAIL  cannot make a temporary folder\n");
    return false;
  }
  game.SetCvar("fs_homepath", s.home);
  game.SetCvar("cl_quorvex", "1");
  BuildRecord(kGameMagic, "CaptureHost-0007");
  return true;
}

// The display-surface steps timed by this host itself, before the client is loaded.
void TimeSurfaceStepsAhead(Session& s) {
  Windows& windows = s.windows;
  RECT normal = {};
  std::string why;
  if (BringToFront(windows, &normal, &why)) {
    TimeSurfaceSteps("display-surface steps, first in the process", windows.game, false);
    TimeSurfaceSteps("display-surface steps, again", windows.game, false);
    TimeSurfaceSteps("display-surface steps, again", windows.game, true);
  }
}

// The built client, loaded as the game loads it, and its two exports.
bool LoadClient(Session& s, const std::string& libraryPath) {
  s.module = LoadLibraryA(libraryPath.c_str());
  if (s.module == nullptr) {
    std::printf("FAIL  cannot load %s (error %lu)\n", libraryPath.c_str(), GetLastError());
    return false;
  }
  const auto cb = reinterpret_cast<EventEntry>(reinterpret_cast<void*>(GetProcAddress(s.module, "cb")));
  const auto ca = reinterpret_cast<FrameEntry>(reinterpret_cast<void*>(GetProcAddress(s.module, "ca")));
  if (cb == nullptr || ca == nullptr) {
    std::printf("FAIL  %s does not export cb and ca\n", libraryPath.c_str());
    return false;
  }
  s.loaded.emplace(cb, ca);
  return true;
}

// The game's first call is a frame, at once: the display's object made ahead has had no time,
// and start-up must not wait for it. The version query comes after. Then start-up, a server to
// upload to, the server's key learnt from the reply to a frame with a key the client does not
// hold, and the server's screenshots saved as well.
void CheckStartUpOnServer(Session& s) {
  qv::sim::SimServer& server = s.server;
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Host& host = *s.loaded;
  host.Frame(0);
  host.Version();
  game.JoinServer("127.0.0.1:27960");
  for (int i = 0; i < 3; ++i) host.Frame();
  host.Line("qv_SsSave 1");
  host.Packet(std::string("QV_P\0\0\0\0A?", 9));
  for (int i = 0; i < 2; ++i) host.Frame();
  checks.Expect(game.Printed("Quorvex Client (v1.034 | A0) Enabled"), "console shows '" + game.Transcript() + "'");
  checks.Expect(server.KeyKnown(), "no key reply reached the server");
  checks.End("start-up on a server, the server's key known");
  Info("longest single ca of start-up: " + std::to_string(host.TakeLongestCall()) + " ms");
}

// The whole window and one column and one row more, which lie on the backdrop.
void CheckWholeWindow(Session& s) {
  Checks& checks = s.checks;
  Host& host = *s.loaded;
  Windows& windows = s.windows;
  ScreenModel& model = s.model;
  RECT& normal = s.normal;
  std::string& why = s.why;
  const RECT& placed = s.placed;
  const bool front = BringToFront(windows, &normal, &why);
  checks.Expect(front, why);
  checks.Expect(!front || std::memcmp(&normal, &placed, sizeof normal) == 0,
                "normal position " + RectText(normal) + ", placed at " + RectText(placed));
  model.window = placed;
  const Request r = {1000, 1000, 50, 50, 1};
  const SavedShot shot = s.PlayerShot(r);
  Expectation e{ExpectedSurfaceShot(model, normal, r), 0xB1, AttemptedLine(r), ""};
  e.line5 = ResultingLine(e.picture, r);
  checks.Expect(e.picture.width == kWindowWidth + 1 && e.picture.height == kWindowHeight + 1,
                "expected picture of " + std::to_string(e.picture.width) + " x " + std::to_string(e.picture.height));
  s.CheckFiles("player's", shot, nullptr, e);
  checks.End("window in front, qv_GetSs 1000 x 1000: the window's " + std::to_string(kWindowWidth + 1) + " x " +
             std::to_string(kWindowHeight + 1) + " from the display surface (0xB1)");
  Info("longest single ca of this screenshot: " + std::to_string(host.TakeLongestCall()) + " ms");
}

// A server's request: placed at the right edge and half-way down, every second pixel.
void CheckServerRequest(Session& s) {
  Checks& checks = s.checks;
  Host& host = *s.loaded;
  Windows& windows = s.windows;
  ScreenModel& model = s.model;
  RECT& normal = s.normal;
  std::string& why = s.why;
  const bool front = BringToFront(windows, &normal, &why);
  checks.Expect(front, why);
  const Request r = {40, 24, 100, 50, 2};
  std::string uploaded, problem;
  const SavedShot shot = s.ServerShot(42, r, &uploaded, &problem);
  checks.Expect(problem.empty(), problem);
  Expectation e{ExpectedSurfaceShot(model, normal, r), 0xB1, AttemptedLine(r), ""};
  e.line5 = ResultingLine(e.picture, r);
  s.CheckFiles("server's", shot, &uploaded, e);
  checks.End("window in front, server's request 40 x 24 at 100%, 50%, rate 2: uploaded and saved (0xB1)");
  Info("longest single ca of this screenshot: " + std::to_string(host.TakeLongestCall()) + " ms");
}

// The window in the screen's bottom-right corner: the column and row that the rectangle adds lie
// past the surface's last column and row, so they are not read and stay black.
void CheckWindowInCorner(Session& s) {
  Checks& checks = s.checks;
  Host& host = *s.loaded;
  Windows& windows = s.windows;
  ScreenModel& model = s.model;
  RECT& normal = s.normal;
  std::string& why = s.why;
  const RECT& placed = s.placed;
  const int screenWidth = s.screenWidth;
  const int screenHeight = s.screenHeight;
  const RECT corner = {screenWidth - kWindowWidth, screenHeight - kWindowHeight, screenWidth, screenHeight};
  SetWindowPos(windows.game, nullptr, corner.left, corner.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  const bool front = BringToFront(windows, &normal, &why);
  checks.Expect(front, why);
  checks.Expect(!front || std::memcmp(&normal, &corner, sizeof normal) == 0,
                "normal position " + RectText(normal) + ", placed at " + RectText(corner));
  model.window = corner;
  const Request r = {1000, 1000, 0, 0, 1};
  const SavedShot shot = s.PlayerShot(r);
  Expectation e{ExpectedSurfaceShot(model, normal, r), 0xB1, AttemptedLine(r), ""};
  e.line5 = ResultingLine(e.picture, r);
  s.CheckFiles("player's", shot, nullptr, e);
  checks.End("window in the screen's corner: the column and row past the screen are black (0xB1)");
  Info("longest single ca of this screenshot: " + std::to_string(host.TakeLongestCall()) + " ms");
  SetWindowPos(windows.game, nullptr, kWindowLeft, kWindowTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  model.window = placed;
}

// The window minimized but still the foreground window: each attempt fails "Window Not
// Showing"; the fourth gives up with a black picture.
void CheckWindowMinimized(Session& s) {
  Checks& checks = s.checks;
  Host& host = *s.loaded;
  Windows& windows = s.windows;
  ShowWindow(windows.game, SW_MINIMIZE);
  SetForegroundWindow(windows.game);
  Pump(250);
  checks.Expect(IsIconic(windows.game) && GetForegroundWindow() == windows.game,
                "the game window is not the minimized foreground window");
  const Request r = {64, 48, 50, 50, 1};
  const SavedShot shot = s.PlayerShot(r);
  s.CheckFiles("player's", shot, nullptr, {Black(64, 48), 0xB0, "Window Not Showing", "Screen Capture Failed"});
  checks.End("window minimized: Window Not Showing, a black picture (0xB0)");
  Info("longest single ca of this screenshot: " + std::to_string(host.TakeLongestCall()) + " ms");
  ShowWindow(windows.game, SW_RESTORE);
}

// The window in one colour: the display surface gives a solid picture, and the task takes the
// game's read-back instead.
void CheckWindowOfOneColour(Session& s) {
  Checks& checks = s.checks;
  qv::sim::SimGame& game = s.game;
  Host& host = *s.loaded;
  Windows& windows = s.windows;
  RECT& normal = s.normal;
  std::string& why = s.why;
  const RECT& placed = s.placed;
  windows.gamePainting.solid = true;
  const bool front = BringToFront(windows, &normal, &why);
  checks.Expect(front, why);
  checks.Expect(!front || std::memcmp(&normal, &placed, sizeof normal) == 0,
                "normal position " + RectText(normal) + ", placed at " + RectText(placed));
  game.readPixelsCalls.clear();
  const Request r = {64, 48, 25, 0, 1};  // inside the window: every pixel of it the one colour
  std::string uploaded, problem;
  const SavedShot shot = s.ServerShot(43, r, &uploaded, &problem);
  checks.Expect(problem.empty(), problem);
  const Picture picture = ExpectedReadBackShot(r);
  s.CheckFiles("server's", shot, &uploaded, {picture, 0xB2, "", ResultingLine(picture, r)});
  const bool oneCall = game.readPixelsCalls.size() == 1;
  checks.Expect(oneCall, std::to_string(game.readPixelsCalls.size()) + " read-back calls");
  if (oneCall) {
    const qv::sim::ReadPixelsCall& c = game.readPixelsCalls[0];
    checks.Expect(c.x == 24 && c.y == 0 && c.width == 64 && c.height == 48,
                  "read back " + std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                      std::to_string(c.x) + ", " + std::to_string(c.y));
  }
  checks.End("window of one colour: the solid surface picture is replaced by the game's read-back (0xB2)");
  Info("longest single ca of this screenshot: " + std::to_string(host.TakeLongestCall()) + " ms");
  windows.gamePainting.solid = false;
}

// The game unloads the client while a player's screenshot of the whole screen is under way: the
// client's code stays until its own threads have ended, then goes, and the game lives on.
void CheckUnloadDuringScreenshot(Session& s, const std::string& libraryPath) {
  Checks& checks = s.checks;
  Host& host = *s.loaded;
  const HMODULE module = s.module;
  host.Line("qv_SsOptions 1024 768 50 50 1");
  host.Frame();
  host.Line("qv_GetSs");
  for (int i = 0; i < 30; ++i) host.Frame(1);
  FreeLibrary(module);
  const std::string name = libraryPath.substr(libraryPath.find_last_of("\\/") + 1);
  const double start = NowMs();
  while (GetModuleHandleA(name.c_str()) != nullptr && NowMs() - start < 10000) Pump(10);
  checks.Expect(GetModuleHandleA(name.c_str()) == nullptr, name + " still loaded 10 s after FreeLibrary");
  checks.End("unloaded while a screenshot is under way: the library goes once its work has stopped");
}

int Run(const std::string& libraryPath) {
  char wanted[16] = "";
  GetEnvironmentVariableA("QV_CAPTURE_SCREEN_BITS", wanted, sizeof wanted);
  const int wantedBits = std::atoi(wanted);

  Session s;
  s.screenWidth = GetSystemMetrics(SM_CXSCREEN);
  s.screenHeight = GetSystemMetrics(SM_CYSCREEN);
  if (s.screenWidth < kWindowWidth || s.screenHeight < kWindowHeight ||
      !OpenWindows(s.windows, s.screenWidth, s.screenHeight)) {
    if (wantedBits == 0) {
      std::printf("SKIP  no display: no window can be shown here (run under an X server to include this test)\n");
      return 0;
    }
    std::printf("FAIL  no display: no window can be shown, but QV_CAPTURE_SCREEN_BITS=%s asks for one\n", wanted);
    return 1;
  }

  if (!CheckDisplay(s, wanted)) return s.checks.Finish();
  if (!PrepareGame(s)) return 1;
  TimeSurfaceStepsAhead(s);
  if (!LoadClient(s, libraryPath)) return 1;
  CheckStartUpOnServer(s);
  CheckWholeWindow(s);
  CheckServerRequest(s);
  CheckWindowInCorner(s);
  CheckWindowMinimized(s);
  CheckWindowOfOneColour(s);
  Info("longest single ca of the process: " + std::to_string(s.loaded->ProcessLongestCall()) + " ms (its first call " +
       std::to_string(s.loaded->FirstCall()) + " ms)");
  CheckUnloadDuringScreenshot(s, libraryPath);

  DestroyWindow(s.windows.game);
  DestroyWindow(s.windows.backdrop);
  RemoveFolder(s.home);
  return s.checks.Finish();
}

}  // namespace

int main(int argc, char** argv) { return Run(argc > 1 ? argv[1] : DefaultLibraryPath()); }
