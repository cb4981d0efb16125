#include "sim/sim_game.h"

#include <map>
#include <memory>
#include <utility>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::sim {

namespace {

// The context's functions carry no object argument, so this pointer is how the trampolines find
// their game. They use it unchecked: it must be set whenever the client calls.
SimGame* g_current = nullptr;

// Folds only A to Z, so the result does not depend on the locale. The size test first also keeps
// b[i] in range.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty part is found in any text, even an empty one, so a cvar search for "" lists every cvar.
bool Contains(const std::string& text, const std::string& part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (SameName(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// The buffer must hold 256 bytes. A longer text is cut: 300 characters become 255 and a terminator
// at index 255.
void WriteAnswer(char* buffer, const std::string& text) {
  const std::size_t n = text.size() < 255 ? text.size() : 255;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void QV_CDECL ExecTrampoline(const char* name, const char* arguments) { g_current->ExecCommand(name, arguments); }
std::intptr_t QV_CDECL QueryTrampoline(std::int32_t code, char* buffer) { return g_current->QueryValue(code, buffer); }
void QV_CDECL PrintTrampoline(const char* text, std::int32_t flags) { g_current->ConsolePrint(text, flags); }
void QV_CDECL SendPacketTrampoline(std::int32_t length, const void* bytes) { g_current->SendPacket(length, bytes); }
void QV_CDECL SendToTrampoline(const char* address, std::int32_t port, std::int32_t length, const void* bytes) {
  g_current->SendTo(address, port, length, bytes);
}
std::intptr_t QV_CDECL HostQueryTrampoline(std::int32_t code, std::intptr_t argument) {
  return g_current->HostQuery(code, argument);
}
void QV_CDECL ExtTrampoline(const char* text, const char* arguments) { g_current->ExtCommand(text, arguments); }
// Not a context field: HostQuery hands out its address as a number for code 101, so the caller has
// to cast it back to exactly this signature and calling convention.
void QV_STDCALL ReadPixelsTrampoline(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                     std::uint32_t format, std::uint32_t type, void* pixels) {
  g_current->ReadPixels(x, y, width, height, format, type, pixels);
}

// ---- the simulator's picture ----

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Draws into borrowed memory of width * height * 3 bytes, top row first. Put drops points outside
// it, so shapes may overhang the edges without their own checks.
struct Canvas {
  std::uint8_t* rgb;
  int width;
  int height;
  void Put(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = rgb + (static_cast<std::size_t>(y) * width + x) * 3;
    p[0] = Clamp(r);
    p[1] = Clamp(g);
    p[2] = Clamp(b);
  }
  void Box(int x0, int y0, int w, int h, int r, int g, int b) {
    // A width or height of zero or less draws nothing; the gauge relies on this on very low
    // pictures, where barH - 6 is negative.
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) Put(x, y, r, g, b);
    }
  }
};

// A scene in the manner of a game's view: sky and ground gradients, a sun, a building with lit
// windows, a status bar with a gauge, and console lines of glyph-like noise at the top left.
// The same size always gives the same picture.
void PaintPicture(std::uint8_t* rgb, int width, int height) {
  Canvas c{rgb, width, height};
  // Always below height (600 gives 330), so the ground's division by height - horizon never meets
  // zero. The sky's division runs only when horizon is above zero.
  const int horizon = height * 11 / 20;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (y < horizon) {
        c.Put(x, y, 40 + 60 * y / horizon, 90 + 100 * y / horizon, 200 + 50 * y / horizon - x * 20 / width);
      } else {
        const int depth = (y - horizon) * 80 / (height - horizon);
        // Squares of 16 pixels, alternately 0 and 12 brighter.
        const int checker = ((x / 16 + y / 16) & 1) * 12;
        c.Put(x, y, 70 + x * 60 / width + checker, 110 + depth, 40 + x * 20 / width + checker / 2);
      }
    }
  }
  // The added 1 keeps the radius above zero for heights under 10; the shading below divides by its
  // square.
  const int sunX = width * 3 / 4, sunY = height / 5, radius = height / 10 + 1;
  for (int y = sunY - radius; y <= sunY + radius; ++y) {
    for (int x = sunX - radius; x <= sunX + radius; ++x) {
      const int d2 = (x - sunX) * (x - sunX) + (y - sunY) * (y - sunY);
      if (d2 <= radius * radius) c.Put(x, y, 250, 230 - d2 * 60 / (radius * radius), 90);
    }
  }
  // The wall's foot stands on the horizon: at 800 x 600 it is 160 wide from x = 100, and runs from
  // y = 130 down to 330.
  const int bx = width / 8, bw = width / 5, by = horizon - height / 3, bh = height / 3;
  c.Box(bx, by, bw, bh, 95, 90, 100);
  for (int wy = by + 6; wy + 8 < by + bh; wy += 14) {
    for (int wx = bx + 6; wx + 8 < bx + bw; wx += 12) {
      // Depends on position alone, so the pattern repeats from run to run: at 800 x 600 the window
      // at (106, 136) gives 2510 / 11 = 228, divisible by 3 and dark; its neighbour at 118 gives
      // 235 and is lit.
      const bool lit = ((wx * 7 + wy * 13) / 11) % 3 != 0;
      c.Box(wx, wy, 6, 8, lit ? 240 : 30, lit ? 220 : 35, lit ? 120 : 50);
    }
  }
  const int barH = height / 12 + 2;
  c.Box(0, height - barH, width, barH, 20, 20, 24);
  c.Box(8, height - barH + 3, width / 3, barH - 6, 60, 0, 0);
  c.Box(8, height - barH + 3, width / 4, barH - 6, 220, 30, 30);
  // Console lines: cells of 6 x 9 pixels, most holding a 5 x 7 pattern of random bits.
  std::uint32_t state = 0x2545F491u;
  for (int line = 0; line < 4; ++line) {
    const int lineY = 4 + line * 11;
    const int cells = (width / 2) / 6;
    for (int cell = 0; cell < cells; ++cell) {
      state = state * 1103515245u + 12345u;
      // True for 3 of the 16 values of the top four bits. The state has already advanced, so a
      // blank still moves the sequence on.
      if ((state >> 28) < 3) continue;  // a blank between words
      // The glyph's bits run on their own generator, so drawing one leaves the sequence of cells
      // unchanged.
      std::uint32_t bits = state * 2654435761u;
      for (int gy = 0; gy < 7; ++gy) {
        for (int gx = 0; gx < 5; ++gx) {
          bits = bits * 1664525u + 1013904223u;
          // Takes the top bit because the low bits of such a generator repeat after very short
          // periods.
          if ((bits >> 31) != 0) c.Put(4 + cell * 6 + gx, lineY + gy, 255, 255, 200 - line * 30);
        }
      }
    }
  }
}

}  // namespace

SimGame* SimGame::Current() { return g_current; }

// Remembers the game that was current, so registrations can nest and the outer game returns when
// the inner one ends.
SimGame::Registration::Registration(SimGame* game) : game_(game), previous_(g_current) { g_current = game; }

SimGame::Registration::~Registration() {
  // Restores only while its own game is still current; a game registered later stays in place.
  if (g_current == game_) g_current = previous_;
}

SimGame::SimGame() {
  context_.magic = QV_GAME_MAGIC;
  context_.ExecCommand = &ExecTrampoline;
  context_.QueryValue = &QueryTrampoline;
  context_.ConsolePrint = &PrintTrampoline;
  context_.SendPacket = &SendPacketTrampoline;
  context_.SendTo = &SendToTrampoline;
  context_.HostQuery = &HostQueryTrampoline;
  SetExtensionPresent(true);
  SetPlayerIdentity("SimPlayer-0001");
  // Definition order is the order in which the listings return these. A value that differs from
  // its default, as here, is reported as changed; "name" starts out unchanged.
  DefineCvar("cl_quorvex", "1", "0");
  DefineCvar("fs_homepath", "", "");
  DefineCvar("version", "SimGame 1.00 linux-x86", "");
  DefineCvar("name", "Player", "Player");
  SetScreenSize(800, 600);
}

SimGame::~SimGame() = default;

void SimGame::SetPlayerIdentity(const std::string& identity) {
  std::memset(context_.playerIdentity, 0, sizeof context_.playerIdentity);
  // Copies at most 32 bytes; the clearing above leaves zeros after a shorter identity, so nothing
  // of a previous one remains.
  std::memcpy(context_.playerIdentity, identity.data(), identity.size() < 32 ? identity.size() : 32);
}

void SimGame::SetExtensionPresent(bool present) {
  context_.extension.signature = present ? QV_EXTENSION_SIGNATURE : 0;
  context_.extension.ExtCommand = present ? &ExtTrampoline : nullptr;
}

// The pointer leads into the vector: adding or removing a cvar can invalidate it.
Cvar* SimGame::Find(const std::string& name) {
  for (Cvar& c : cvars_) {
    if (SameName(c.name, name)) return &c;
  }
  return nullptr;
}

const Cvar* SimGame::FindCvar(const std::string& name) const { return const_cast<SimGame*>(this)->Find(name); }

void SimGame::DefineCvar(const std::string& name, const std::string& value, const std::string& defaultValue,
                         std::uint32_t flags) {
  const bool userCreated = (flags & kCvarUserCreated) != 0;
  // An existing cvar is overwritten in place, which keeps names unique and leaves its position in
  // the listings unchanged.
  if (Cvar* c = Find(name)) {
    c->value = value;
    c->defaultValue = defaultValue;
    c->userCreated = userCreated;
    c->flags = flags;
    return;
  }
  cvars_.push_back(Cvar{name, value, defaultValue, userCreated, flags});
}

void SimGame::SetCvar(const std::string& name, const std::string& value) {
  if (Cvar* c = Find(name)) {
    c->value = value;
    return;
  }
  // A new cvar takes the value as its default too, so NextChangedCvar reports no change until a
  // later SetCvar gives it another value.
  cvars_.push_back(Cvar{name, value, value, true, kCvarUserCreated});
}

void SimGame::SetBinding(int key, const std::string& name, const std::string& command) {
  bindings_[key] = KeyBinding{name, command};
}

void SimGame::RemoveCvar(const std::string& name) {
  for (auto it = cvars_.begin(); it != cvars_.end(); ++it) {
    if (SameName(it->name, name)) {
      cvars_.erase(it);
      return;
    }
  }
}

// Unknown and empty cvars look the same here; FindCvar tells them apart.
std::string SimGame::CvarValue(const std::string& name) const {
  const Cvar* c = FindCvar(name);
  return c == nullptr ? std::string() : c->value;
}

std::string SimGame::Transcript() const {
  std::string all;
  for (const PrintedLine& line : printed) {
    all += line.text;
    all += '\n';
  }
  return all;
}

bool SimGame::Printed(const std::string& text) const { return CountPrinted(text) > 0; }

// Counts whole lines that match exactly, letter case included, unlike the session's count by
// prefix.
int SimGame::CountPrinted(const std::string& text) const {
  int n = 0;
  for (const PrintedLine& line : printed) n += line.text == text ? 1 : 0;
  return n;
}

// Clears the records only; cvars, bindings, listing positions and the screen stay. A
// ScriptedSession tracks shown datagrams by index, so clearing them under it hides new ones until
// the list outgrows that index.
void SimGame::ClearRecords() {
  printed.clear();
  executed.clear();
  extensionCommands.clear();
  packets.clear();
  datagrams.clear();
  screenRequests.clear();
  readPixelsCalls.clear();
}

void SimGame::ExecCommand(const char* name, const char* arguments) {
  executed.push_back({name ? name : "", arguments ? arguments : ""});
  // The one command with an effect; any other is just recorded.
  if (name != nullptr && std::strcmp(name, "set_cl_quorvex") == 0) SetCvar("cl_quorvex", arguments ? arguments : "");
}

std::intptr_t SimGame::QueryValue(std::int32_t code, char* buffer) {
  switch (code) {
    case QV_QUERY_CVAR: {
      const Cvar* c = FindCvar(buffer);
      if (c == nullptr) {
        buffer[0] = '\0';
        return 1;
      }
      WriteAnswer(buffer, c->value);
      return 0;
    }
    case QV_QUERY_SERVER_INFO: {
      auto it = serverInfo_.find(buffer);
      WriteAnswer(buffer, it == serverInfo_.end() ? std::string() : it->second);
      return 0;
    }
    case QV_QUERY_SERVER_ADDRESS:
      WriteAnswer(buffer, serverAddress_);
      return 0;
    case QV_QUERY_FIND_BINDING:
      return FindBinding(buffer);
    case QV_QUERY_BINDING:
    case QV_QUERY_KEY_NAME: {
      auto it = bindings_.find(std::atoi(buffer));
      if (it == bindings_.end()) {
        buffer[0] = '\0';
        return 1;
      }
      WriteAnswer(buffer, code == QV_QUERY_BINDING ? it->second.command : it->second.name);
      return 0;
    }
    case QV_QUERY_NEXT_CVAR_LINE:
      return NextCvarLine(buffer);
    case QV_QUERY_NEXT_CVAR_FLAGS:
      return NextCvarFlags(buffer);
    case QV_QUERY_NEXT_CHANGED_CVAR:
      return NextChangedCvar(buffer);
    default:
      return 1;
  }
}

// "start text": the first bound key from start on whose command holds text (without letter case).
std::intptr_t SimGame::FindBinding(char* buffer) const {
  char* rest = nullptr;
  const long start = std::strtol(buffer, &rest, 10);
  // Skips a single space: "27 screen" starts at key 27 and looks for "screen".
  const std::string text = *rest == ' ' ? rest + 1 : rest;
  // The start key itself is included, so a caller looking for the next match asks again from the
  // found key plus one.
  for (auto it = bindings_.lower_bound(static_cast<int>(start)); it != bindings_.end(); ++it) {
    if (!it->second.command.empty() && Contains(it->second.command, text)) {
      WriteAnswer(buffer, std::to_string(it->first));
      return 0;
    }
  }
  buffer[0] = '\0';
  return 1;
}

// The next cvar whose name holds the text, as the line the game's own listing shows.
std::intptr_t SimGame::NextCvarLine(char* buffer) {
  // Read anew on each call, and the answer overwrites it: the caller must put the text back before
  // asking for the next line.
  const std::string text = buffer;
  while (searchPosition_ < cvars_.size()) {
    const Cvar& c = cvars_[searchPosition_++];
    if (Contains(c.name, text)) {
      WriteAnswer(buffer, c.name + " \"" + c.value + "\"");
      return 0;
    }
  }
  // Rewinds for the next search. A caller that stops before this point leaves the position where
  // it was, and the next search goes on from there.
  searchPosition_ = 0;
  buffer[0] = '\0';
  return 1;
}

std::intptr_t SimGame::NextCvarFlags(char* buffer) {
  if (flagsPosition_ >= cvars_.size()) {
    flagsPosition_ = 0;
    buffer[0] = '\0';
    return 0;
  }
  const Cvar& c = cvars_[flagsPosition_++];
  WriteAnswer(buffer, std::to_string(c.flags));
  // Points into the stored cvar, so the caller must use the name before the cvars change.
  return reinterpret_cast<std::intptr_t>(c.name.c_str());
}

// Keeps its own position, so it can run alongside the flags listing. Unchanged cvars are returned
// too, with an empty text; "name" set to "Sim" gives "Sim" (default "Player"), quotes included.
std::intptr_t SimGame::NextChangedCvar(char* buffer) {
  if (changedPosition_ >= cvars_.size()) {
    changedPosition_ = 0;
    buffer[0] = '\0';
    return 0;
  }
  const Cvar& c = cvars_[changedPosition_++];
  const bool changed = c.value != c.defaultValue;
  WriteAnswer(buffer, changed ? "\"" + c.value + "\" (default \"" + c.defaultValue + "\")" : std::string());
  return reinterpret_cast<std::intptr_t>(c.name.c_str());
}

void SimGame::ConsolePrint(const char* text, std::int32_t flags) {
  printed.push_back({text ? text : "", flags});
  // Recorded first, so the observer already finds the line in the list.
  if (onPrint != nullptr) onPrint(observer, text ? text : "", flags);
}

void SimGame::SendPacket(std::int32_t length, const void* bytes) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
  packets.emplace_back(p, p + n);
  if (onPacket != nullptr) onPacket(observer, p, n);
}

void SimGame::SendTo(const char* address, std::int32_t port, std::int32_t length, const void* bytes) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
  // Keeps the low 16 bits of the port: -1 is recorded as 65535. No observer is called; the session
  // picks datagrams up after each event or frame.
  datagrams.push_back({address ? address : "", port & 0xFFFF, std::vector<std::uint8_t>(p, p + n)});
}

void SimGame::SetScreenSize(std::int32_t width, std::int32_t height) {
  screenWidth_ = width;
  screenHeight_ = height;
  screen_.clear();
  ownScreen_ = false;
  painted_.reset();
  if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > kMaxScreenPixels) return;
  // The picture depends on the size alone: each size is painted once per process and shared until
  // a game changes its screen, so that making a game (every test, every fuzz input) stays cheap.
  static std::map<std::pair<std::int32_t, std::int32_t>, std::shared_ptr<const std::vector<std::uint8_t>>> pictures;
  std::shared_ptr<const std::vector<std::uint8_t>>& picture = pictures[{width, height}];
  if (!picture) {
    auto rgb = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, std::uint8_t{0});
    PaintPicture(rgb->data(), width, height);
    picture = std::move(rgb);
  }
  painted_ = picture;
}

const std::vector<std::uint8_t>& SimGame::Pixels() const {
  static const std::vector<std::uint8_t> kNone;
  if (ownScreen_) return screen_;
  return painted_ ? *painted_ : kNone;
}

std::vector<std::uint8_t>& SimGame::Screen() {
  if (!ownScreen_) {
    // The copy must come before the flag: once ownScreen_ is set, Pixels() returns screen_ itself
    // and the shared picture would not be copied.
    screen_ = Pixels();
    ownScreen_ = true;
  }
  return screen_;
}

const std::uint8_t* SimGame::ScreenPixel(std::int32_t column, std::int32_t rowFromTop) const {
  const std::vector<std::uint8_t>& pixels = Pixels();
  // The empty test matters because a refused size leaves the width and height set with no pixels
  // behind them.
  if (pixels.empty() || column < 0 || rowFromTop < 0 || column >= screenWidth_ || rowFromTop >= screenHeight_) {
    return nullptr;
  }
  return pixels.data() + (static_cast<std::size_t>(rowFromTop) * screenWidth_ + column) * 3;
}

void SimGame::FillScreen(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Goes through Screen(), so the fill reaches this game's copy and never the shared picture.
  std::vector<std::uint8_t>& pixels = Screen();
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    pixels[i] = red;
    pixels[i + 1] = green;
    pixels[i + 2] = blue;
  }
}

std::intptr_t SimGame::HostQuery(std::int32_t code, std::intptr_t) {
  screenRequests.push_back(code);
  switch (code) {
    case QV_HOST_READ_BACK:
      return readBackAvailable_ ? reinterpret_cast<std::intptr_t>(&ReadPixelsTrampoline) : 0;
    case QV_HOST_SCREEN_WIDTH:
      return screenWidth_;
    case QV_HOST_SCREEN_HEIGHT:
      return screenHeight_;
    case QV_HOST_PIXEL_FORMAT:
      return static_cast<std::intptr_t>(format_);
    case QV_HOST_PIXEL_TYPE:
      return static_cast<std::intptr_t>(type_);
    default:
      return 0;
  }
}

namespace {

// Bytes a pixel of glReadPixels' format and type take, 0 for values it does not know.
std::size_t ReadBackPixelBytes(std::uint32_t format, std::uint32_t type) {
  std::size_t components = 0;
  switch (format) {
    case QV_GL_RGB:
    case QV_GL_BGR:
      components = 3;
      break;
    case 0x1908:  // GL_RGBA
    case 0x80E1:  // GL_BGRA
      components = 4;
      break;
    default:
      return 0;
  }
  switch (type) {
    case QV_GL_UNSIGNED_BYTE:
      return components;
    case 0x1403:  // GL_UNSIGNED_SHORT
      return components * 2;
    case 0x1406:  // GL_FLOAT
      return components * 4;
    default:
      return 0;
  }
}

}  // namespace

void SimGame::ReadPixels(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format,
                         std::uint32_t type, void* pixels) {
  screenRequests.push_back(kReadPixelsCalled);
  readPixelsCalls.push_back({x, y, width, height, format, type});
  const std::size_t pixelBytes = ReadBackPixelBytes(format, type);
  if (pixelBytes == 0 || width < 0 || height < 0 || pixels == nullptr) return;
  auto* out = static_cast<std::uint8_t*>(pixels);
  const std::size_t alignment = packAlignment_ > 1 ? static_cast<std::size_t>(packAlignment_) : 1;
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * pixelBytes + alignment - 1) / alignment * alignment;
  if (pixelBytes != 3) {
    // Only the size of what such a game writes matters here: every byte of every row.
    std::memset(out, 0x5A, rowBytes * static_cast<std::size_t>(height));
    return;
  }
  const std::vector<std::uint8_t>& screen = Pixels();
  if (screen.empty()) return;
  const bool bgr = format == QV_GL_BGR;
  for (std::int32_t i = 0; i < height; ++i) {
    const std::int64_t fromBottom = static_cast<std::int64_t>(y) + i;
    if (fromBottom < 0 || fromBottom >= screenHeight_) continue;
    const std::int64_t rowFromTop = screenHeight_ - 1 - fromBottom;
    // The columns of the rectangle that lie on the screen.
    const std::int64_t first = x < 0 ? -static_cast<std::int64_t>(x) : 0;
    const std::int64_t end = std::min<std::int64_t>(width, static_cast<std::int64_t>(screenWidth_) - x);
    if (first >= end) continue;
    const std::uint8_t* from =
        screen.data() + (static_cast<std::size_t>(rowFromTop) * screenWidth_ + static_cast<std::size_t>(x + first)) * 3;
    std::uint8_t* to = out + static_cast<std::size_t>(i) * rowBytes + static_cast<std::size_t>(first) * 3;
    std::memcpy(to, from, static_cast<std::size_t>(end - first) * 3);
    if (bgr) {
      for (std::int64_t j = first; j < end; ++j, to += 3) std::swap(to[0], to[2]);
    }
  }
}

void SimGame::ExtCommand(const char* text, const char* arguments) {
  extensionCommands.push_back({text ? text : "", arguments ? arguments : ""});
}

}  // namespace qv::sim
