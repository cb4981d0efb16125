// SimGame: the game's side of the GameContext, written once for the tests, the simulator and the
// Windows end-to-end host. It owns a GameContext whose callbacks answer from a cvar table, server
// information and address, and it records everything the client printed, ran and sent.
//
// QueryValue answers the cvar value (QV_QUERY_CVAR), server information and address, and the
// key-binding and cvar enumerations (the QV_QUERY_* codes). Every text answer fits the 256-byte buffer.
//
// HostQuery answers the screen read-back codes (QV_HOST_*) from a frame buffer that the simulator
// paints (gradients, a few shapes, text-like noise); the read-back function it hands out has
// glReadPixels' calling convention and writes tightly packed rows, the bottom row first.
//
// The GameContext's callbacks carry no user pointer, so one SimGame at a time is the "current"
// game that the callbacks reach (the newest one constructed). Its public methods are the same
// logic, for hosts that fill their own record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/game_context.h"

namespace qv::sim {

struct PrintedLine {
  std::string text;
  int flags;
};

struct ExecutedCommand {
  std::string name;
  std::string arguments;
};

struct Datagram {
  std::string address;
  int port;
  std::vector<std::uint8_t> bytes;
};

// The flag bit of a cvar that the player created (QV_QUERY_NEXT_CVAR_FLAGS answers a cvar's flags).
inline constexpr std::uint32_t kCvarUserCreated = 0x80;

struct Cvar {
  std::string name;  // as the game spells it
  std::string value;
  std::string defaultValue;
  bool userCreated = false;  // flags hold kCvarUserCreated
  std::uint32_t flags = 0;
};

struct KeyBinding {
  std::string name;     // the key's name, e.g. "F1"
  std::string command;  // what the key runs
};

// Stands for a call of the read-back function in SimGame::screenRequests.
inline constexpr std::int32_t kReadPixelsCalled = 0;

struct ReadPixelsCall {
  std::int32_t x;
  std::int32_t y;  // from the bottom edge, as the read-back counts
  std::int32_t width;
  std::int32_t height;
  std::uint32_t format;
  std::uint32_t type;
};

class SimGame {
 public:
  SimGame();
  ~SimGame();
  SimGame(const SimGame&) = delete;
  // Takes the other game's whole state (cvars, bindings, screen, context, records), but not its
  // place as the current game: a fuzz harness puts a game back to a state it saved this way.
  SimGame& operator=(const SimGame&) = default;

  GameContext* Context() { return &context_; }
  static SimGame* Current();

  // ---- the game's state ----
  // A new cvar made this way is the player's: flags kCvarUserCreated, its value as default.
  void SetCvar(const std::string& name, const std::string& value);
  void DefineCvar(const std::string& name, const std::string& value, const std::string& defaultValue,
                  std::uint32_t flags = 0);
  void RemoveCvar(const std::string& name);
  // Null when there is no such cvar (names match without letter case).
  const Cvar* FindCvar(const std::string& name) const;
  std::string CvarValue(const std::string& name) const;
  const std::vector<Cvar>& Cvars() const { return cvars_; }

  // Key bindings by key number. An empty command unbinds the key (its name stays).
  void SetBinding(int key, const std::string& name, const std::string& command);
  void RemoveBinding(int key) { bindings_.erase(key); }
  const std::map<int, KeyBinding>& Bindings() const { return bindings_; }

  void SetServerInfo(const std::string& key, const std::string& value) { serverInfo_[key] = value; }
  // "none" while not on a server, otherwise "a.b.c.d:port".
  void JoinServer(const std::string& address) { serverAddress_ = address; }
  void LeaveServer() { serverAddress_ = "none"; }
  const std::string& ServerAddress() const { return serverAddress_; }

  void SetPlayerIdentity(const std::string& identity);
  void SetExtensionPresent(bool present);

  // ---- the screen (the QV_HOST_* codes of HostQuery) ----
  // A screen of that size (800 x 600 at first), painted with the simulator's picture. Sizes
  // below 1, and screens of more than kMaxScreenPixels, are answered as they are but hold no
  // pixels: the read-back then writes nothing.
  static constexpr std::int64_t kMaxScreenPixels = std::int64_t{8192} * 8192;
  void SetScreenSize(std::int32_t width, std::int32_t height);
  std::int32_t ScreenWidth() const { return screenWidth_; }
  std::int32_t ScreenHeight() const { return screenHeight_; }
  // The frame buffer: ScreenHeight rows of ScreenWidth red, green, blue triples, top row first.
  // The screen's pixels, top row first, 3 bytes each; the game's own copy from now on.
  std::vector<std::uint8_t>& Screen();
  const std::uint8_t* ScreenPixel(std::int32_t column, std::int32_t rowFromTop) const;
  void FillScreen(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // Whether QV_HOST_READ_BACK answers the read-back function (true at first) or null.
  void SetReadBackAvailable(bool available) { readBackAvailable_ = available; }
  // The values QV_HOST_PIXEL_FORMAT and QV_HOST_PIXEL_TYPE answer (QV_GL_RGB and
  // QV_GL_UNSIGNED_BYTE at first). The read-back writes what glReadPixels would for them: the
  // picture for RGB and BGR in bytes; for RGBA, BGRA and the float and 16-bit types as many bytes
  // as that format takes, rows padded to the pack alignment; nothing for values it does not know.
  void SetPixelFormat(std::uint32_t format, std::uint32_t type) {
    format_ = format;
    type_ = type;
  }
  // The pack alignment the read-back pads its rows to (1 at first: tightly packed).
  void SetPackAlignment(std::int32_t alignment) { packAlignment_ = alignment; }

  // ---- what the client did ----
  std::vector<PrintedLine> printed;
  std::vector<ExecutedCommand> executed;
  std::vector<ExecutedCommand> extensionCommands;
  std::vector<std::vector<std::uint8_t>> packets;  // frames given to SendPacket
  std::vector<Datagram> datagrams;
  // Every HostQuery code asked and every read-back call (kReadPixelsCalled), in order.
  std::vector<std::int32_t> screenRequests;
  std::vector<ReadPixelsCall> readPixelsCalls;
  // Every printed text joined by newlines, for searching.
  std::string Transcript() const;
  bool Printed(const std::string& text) const;  // some line equals text
  int CountPrinted(const std::string& text) const;
  void ClearRecords();

  // ---- the callbacks' logic ----
  void ExecCommand(const char* name, const char* arguments);
  std::intptr_t QueryValue(std::int32_t code, char* buffer);
  void ConsolePrint(const char* text, std::int32_t flags);
  void SendPacket(std::int32_t length, const void* bytes);
  void SendTo(const char* address, std::int32_t port, std::int32_t length, const void* bytes);
  std::intptr_t HostQuery(std::int32_t code, std::intptr_t argument);
  // glReadPixels over the frame buffer: (x, y) is the rectangle's bottom-left pixel counted from
  // the screen's bottom-left corner; rows go to pixels bottom row first, padded to the pack
  // alignment.
  // Pixels outside the screen are left as they were in pixels.
  void ReadPixels(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format,
                  std::uint32_t type, void* pixels);
  void ExtCommand(const char* text, const char* arguments);

  // Optional observers, called after the record is kept (the simulator prints as it goes).
  void (*onPrint)(void* user, const char* text, int flags) = nullptr;
  void (*onPacket)(void* user, const std::uint8_t* bytes, std::size_t length) = nullptr;
  void* observer = nullptr;

 private:
  Cvar* Find(const std::string& name);
  std::intptr_t FindBinding(char* buffer) const;
  std::intptr_t NextCvarLine(char* buffer);
  std::intptr_t NextCvarFlags(char* buffer);
  std::intptr_t NextChangedCvar(char* buffer);

  GameContext context_{};
  std::vector<Cvar> cvars_;
  std::map<int, KeyBinding> bindings_;
  // Positions of the enumerations 109, 110 and 111: the next cvar to look at. Each starts again
  // from the first cvar after it has signalled its end.
  std::size_t searchPosition_ = 0;
  std::size_t flagsPosition_ = 0;
  std::size_t changedPosition_ = 0;
  std::map<std::string, std::string> serverInfo_;
  std::string serverAddress_ = "none";
  std::int32_t screenWidth_ = 0;
  std::int32_t screenHeight_ = 0;
  // The painted picture of this size, shared by every game until one changes its screen.
  const std::vector<std::uint8_t>& Pixels() const;
  std::vector<std::uint8_t> screen_;
  bool ownScreen_ = false;
  std::shared_ptr<const std::vector<std::uint8_t>> painted_;
  bool readBackAvailable_ = true;
  std::uint32_t format_ = QV_GL_RGB;
  std::uint32_t type_ = QV_GL_UNSIGNED_BYTE;
  std::int32_t packAlignment_ = 1;
  // The game's place as the current one, which the callbacks reach: made with the game and
  // given up with it, never copied.
  class Registration {
   public:
    explicit Registration(SimGame* game);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) { return *this; }

   private:
    SimGame* game_;
    SimGame* previous_;
  };
  Registration registration_{this};
};

}  // namespace qv::sim
