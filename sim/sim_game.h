// SimGame: the game's side of the GameContext, written once for the tests, the simulator and the
// Windows end-to-end host. It owns a GameContext whose callbacks answer from a cvar table, server
// information and address, and it records everything the client printed, ran and sent.
//
// The GameContext's callbacks carry no user pointer, so one SimGame at a time is the "current"
// game that the callbacks reach (the newest one constructed). Its public methods are the same
// logic, for hosts that fill their own record.
#pragma once

#include <cstdint>
#include <map>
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

struct Cvar {
  std::string name;   // as the game spells it
  std::string value;
  std::string defaultValue;
  bool userCreated = false;
};

class SimGame {
 public:
  SimGame();
  ~SimGame();
  SimGame(const SimGame&) = delete;
  SimGame& operator=(const SimGame&) = delete;

  GameContext* Context() { return &context_; }
  static SimGame* Current();

  // ---- the game's state ----
  void SetCvar(const std::string& name, const std::string& value);
  void DefineCvar(const std::string& name, const std::string& value, const std::string& defaultValue,
                  bool userCreated = false);
  void RemoveCvar(const std::string& name);
  // Null when there is no such cvar (names match without letter case).
  const Cvar* FindCvar(const std::string& name) const;
  std::string CvarValue(const std::string& name) const;
  const std::vector<Cvar>& Cvars() const { return cvars_; }

  void SetServerInfo(const std::string& key, const std::string& value) { serverInfo_[key] = value; }
  // "none" while not on a server, otherwise "a.b.c.d:port".
  void JoinServer(const std::string& address) { serverAddress_ = address; }
  void LeaveServer() { serverAddress_ = "none"; }
  const std::string& ServerAddress() const { return serverAddress_; }

  void SetPlayerIdentity(const std::string& identity);
  void SetExtensionPresent(bool present);

  // ---- what the client did ----
  std::vector<PrintedLine> printed;
  std::vector<ExecutedCommand> executed;
  std::vector<ExecutedCommand> extensionCommands;
  std::vector<std::vector<std::uint8_t>> packets;  // frames given to SendPacket
  std::vector<Datagram> datagrams;
  // Every printed text joined by newlines, for searching.
  std::string Transcript() const;
  bool Printed(const std::string& text) const;   // some line equals text
  int CountPrinted(const std::string& text) const;
  void ClearRecords();

  // ---- the callbacks' logic ----
  void ExecCommand(const char* name, const char* arguments);
  std::intptr_t QueryValue(std::int32_t code, char* buffer);
  void ConsolePrint(const char* text, std::int32_t flags);
  void SendPacket(std::int32_t length, const void* bytes);
  void SendTo(const char* address, std::int32_t port, std::int32_t length, const void* bytes);
  std::intptr_t HostQuery(std::int32_t code, std::intptr_t argument);
  void ExtCommand(const char* text, const char* arguments);

  // Optional observers, called after the record is kept (the simulator prints as it goes).
  void (*onPrint)(void* user, const char* text, int flags) = nullptr;
  void (*onPacket)(void* user, const std::uint8_t* bytes, std::size_t length) = nullptr;
  void* observer = nullptr;

 private:
  Cvar* Find(const std::string& name);

  GameContext context_{};
  std::vector<Cvar> cvars_;
  std::map<std::string, std::string> serverInfo_;
  std::string serverAddress_ = "none";
  SimGame* previous_ = nullptr;
};

}  // namespace qv::sim
