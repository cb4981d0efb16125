// What the end-to-end hosts that drive the built client with the suite's test agent share: copies
// of the agent that report another version, files written whole, and the game stand-in itself,
// which loads the client, joins the reference server and hands the server's messages over.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game_record.h"
#include "sim/sim_game.h"
#include "sim/sim_server.h"
#include "testing/test_module_mark.h"

namespace qv::e2e {

// A copy of the test agent that reports version (its version mark rewritten); empty when the
// bytes carry no version mark.
inline std::string AgentOfVersion(std::string bytes, int version) {
  const std::string prefix = qv::testing::mark::kVersionPrefix;
  const std::size_t at = bytes.find(prefix + std::string(qv::testing::mark::kVersionDigits, '0'));
  if (at == std::string::npos) return std::string();
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010d", version);
  bytes.replace(at + prefix.size(), qv::testing::mark::kVersionDigits, digits);
  return bytes;
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The game stand-in around the loaded client, and the reference server it joins.
struct AgentHost {
  EventEntry cb = nullptr;
  FrameEntry ca = nullptr;
  qv::sim::SimServer server;

  // The game of home with the record made for identity loads the client, starts it and joins the
  // server. False, the failure printed, when the library cannot be loaded.
  bool Start(qv::sim::SimGame& game, const std::string& home, const char* identity, const std::string& libraryPath) {
    g_game = &game;
    game.SetCvar("fs_homepath", home);
    game.SetCvar("cl_quorvex", "1");
    BuildRecord(kGameMagic, identity);
    HMODULE module = LoadLibraryA(libraryPath.c_str());
    if (module == nullptr) {
      std::printf("FAIL  cannot load %s\n", libraryPath.c_str());
      return false;
    }
    cb = reinterpret_cast<EventEntry>(reinterpret_cast<void*>(GetProcAddress(module, "cb")));
    ca = reinterpret_cast<FrameEntry>(reinterpret_cast<void*>(GetProcAddress(module, "ca")));
    server.Attach(game);
    Frames(3);
    game.JoinServer("127.0.0.1:27960");
    Frames(3);
    return true;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      Sleep(70);
      ca(g_record, 0);
    }
  }
  // A packet of the server's channel, as the game hands it over (code 13, NUL after the bytes).
  void Packet(const std::string& bytes) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    copy.push_back('\0');
    cb(g_record, 13, static_cast<std::int32_t>(bytes.size()), copy.data(), 0);
  }
  // The server's hello, and three frames for the client to take it in.
  void SendHello(const qv::sim::SimServer::Hello& hello) {
    Packet(server.Frame(server.HelloMessage(hello)));
    Frames(3);
  }
  // What the server has queued (a requested container), at a connection's pace.
  void DeliverOutbox() {
    const std::vector<std::string> messages = server.TakeOutbox();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      Packet(server.Frame(messages[i]));
      if (i % 100 == 99) Frames(2);
    }
    Frames(3);
  }
  // How many of the client's messages to the server begin with prefix.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& m : server.received) n += m.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

}  // namespace qv::e2e
