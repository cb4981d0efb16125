// A started client for the fuzz targets: a fresh Client per input with the tests' fake clock
// and a simulated game, in one home folder shared by the whole run. The player's configuration
// there keeps the start-up screenshot small, so that each input's cost is its own and not a
// 640 x 480 picture's. The fault guard lets faults through, so that a fault inside the client's
// work stops the run at the sanitizer instead of being caught and forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qv::fuzzing {

// The run's home folder, removed when the run ends.
inline testing::TempDir& Home() {
  static testing::TempDir* dir = [] {
    auto* d = new testing::TempDir();
    d->Write("game/qv/qvcl.cfg", "qv_SsOptions 32 24 50 50 1\r\n");
    std::atexit([] { delete dir; });
    return d;
  }();
  return *dir;
}

struct FuzzClient {
  FuzzClient() {
    platform.LetFaultsThrough();
    game.SetCvar("fs_homepath", Home().Path() + "game");
    game.SetScreenSize(64, 48);
    platform.SetTick(1000000);
    RunFrame(client, game.Context(), 0);
  }
  // n working frames.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      platform.AdvanceTick(61);
      RunFrame(client, game.Context(), 0);
    }
  }
  // An event as the game hands it over: a copy of the bytes and their length.
  void Event(std::int32_t code, std::string bytes, std::int32_t retries) {
    HandleEvent(client, game.Context(), code, static_cast<std::int32_t>(bytes.size()), bytes.data(), retries);
  }
  testing::FakePlatform platform;
  sim::SimGame game;
  Client client{platform};
};

// A started client on a server, authorized by the game's numbers: packets reach the opcode
// handlers, console lines the player's commands.
struct ServerSession : FuzzClient {
  ServerSession() {
    game.JoinServer("127.0.0.1:27960");
    char numbers[] = "x 11 22 33 44";
    HandleEvent(client, game.Context(), 18, 0, numbers, 0);
    Frames(4);
  }
  void Packet(std::string bytes) { Event(13, std::move(bytes), 1); }
  // An opcode message in a plain 'P' frame under the client's PacketKey.
  void Message(const std::string& message) {
    std::string frame = "QV_P";
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((client.link.packetKey >> (8 * i)) & 0xFF);
    Packet(frame + message);
  }
  // A line typed at the console (event 14).
  void Line(const std::string& text) { Event(14, text, 0); }
};

// Calls f with each record of the input: the runs of bytes between the separators 0xFF 0xFE,
// empty ones skipped, at most limit of them.
template <typename F>
void ForEachRecord(const std::uint8_t* data, std::size_t size, int limit, F f) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  int records = 0;
  while (start < input.size() && records < limit) {
    std::size_t end = input.find("\xFF\xFE", start);
    if (end == std::string::npos) end = input.size();
    if (end > start) {
      f(input.substr(start, end - start));
      ++records;
    }
    start = end + 2;
  }
}

// The byte at i of text as a number, 0 past its end.
inline unsigned ByteAt(const std::string& text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
}

}  // namespace qv::fuzzing
