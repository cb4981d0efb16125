// ScriptedSession: the simulator's scripted session, one script for every runner. A SimGame,
// SimServer and SimMaster around one client; the script starts it up, joins a server, types
// console lines (settings shown, written and loaded back, a registered name), has the server
// greet it, sends a rule set the game breaks, master traffic (a list update and a compressed
// transfer), a cvar query, optionally a newer agent to install, then a player's screenshot and a
// server's request, and leaves. qvsim runs it against the built library in real time; the
// allocation sweep runs it in process on a fake clock. The SessionDriver is what differs: how cb
// and ca are reached, how time passes and where the transcript goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "quorvex/game_context.h"
#include "sim/module_signing.h"
#include "sim/sim_game.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"

namespace qv::sim {

// The beat of the session's frames.
inline constexpr int kSessionFrameMs = 16;
inline constexpr const char* kSessionServerAddress = "127.0.0.1:27960";
// The agent version the server requires in the update step; the test agent reports the game's
// cvar test_agent_version.
inline constexpr std::int32_t kSessionAgentVersion = 8;

class SessionDriver {
 public:
  virtual ~SessionDriver() = default;
  // The client's two entries, as cb and ca.
  virtual std::intptr_t Event(GameContext* context, std::int32_t code, std::int32_t length, char* data,
                              std::int32_t retries) = 0;
  virtual std::intptr_t Frame(GameContext* context, std::int32_t budget) = 0;
  // Milliseconds since the session began, on the clock the client reads.
  virtual int ElapsedMs() = 0;
  // Waits for the next frame's beat, kSessionFrameMs after the last one.
  virtual void NextBeat() = 0;
  // Whether Line is worth building: a driver without a transcript answers false.
  virtual bool Transcribing() const { return true; }
  // One transcript line: what happened (kind) and its details.
  virtual void Line(const std::string& kind, const std::string& text) = 0;
};

struct SessionOptions {
  std::string home;     // fs_homepath as the game reports it
  std::string shots;    // where the screenshots are copied; empty: nowhere
  std::string agent;    // the agent module's bytes for the update step; empty: no update
  bool colors = false;  // keep the console colour codes in the transcript
  // The publisher key the update's container is signed with (a client built with its public
  // half loads only signed modules); none: the container is served unsigned.
  bool signModules = false;
  PublisherKeyPair publisher;
};

class ScriptedSession {
 public:
  ScriptedSession(SessionDriver& driver, const SessionOptions& options);
  ScriptedSession(const ScriptedSession&) = delete;
  ScriptedSession& operator=(const ScriptedSession&) = delete;

  // The whole script, from the first frame to leaving the server.
  void RunScript();

  SimGame& Game() { return game_; }
  SimServer& Server() { return server_; }
  SimMaster& Master() { return master_; }
  const SessionOptions& Options() const { return options_; }

  // ---- steps, for scripts and interactive use ----
  void Line(const char* kind, const std::string& text);
  // One game frame: ca with no time limit.
  void Frame();
  // Frames on the beat until the session clock reaches untilMs; before each frame, work() may act
  // on the game and ends the frames by answering false.
  void RunFrames(int untilMs, const std::function<bool()>& work = nullptr);
  int ElapsedMs() { return driver_.ElapsedMs(); }
  std::intptr_t Event(std::int32_t code, std::int32_t length, char* data, std::int32_t retries);
  // Asks one of the questions whose answer is a number and shows it.
  void Ask(std::int32_t code, const char* meaning);
  // A console line for the client, as the game hands it over: QV_CB_CONSOLE_LINE, length = strlen.
  void Console(const std::string& text);
  // QV_CB_COMPLETE on the text typed so far; answers the text as it now stands.
  std::string Complete(const std::string& typed);
  void Join(const std::string& address);
  void Leave();
  // QV_CB_AUTH_TOKEN: the client derives its AuthToken from the numbers.
  void GiveAuthNumbers(const std::string& numbers);
  // A packet from the anti-cheat server through the game's connection (QV_CB_PACKET), framed as the
  // server frames it now (plain until the client acknowledged a hello).
  void FromServer(const std::string& what, const std::string& message, bool show = true);
  // A packet from a master server; the game hands it over like a server's: QV_CB_PACKET.
  void FromMaster(const std::string& what, const std::string& packet);
  // The player's screenshot and a server's request, to the end (saved twice, uploaded); then the
  // pictures are copied into the shots folder, if one is set.
  void RunScreenshots();
  // Lines printed so far that start with prefix.
  int CountPrinted(const std::string& prefix) const;

  // An entry returned an error text (cb or ca answered non-zero).
  bool Failed() const { return failed_; }
  void Summary();

 private:
  void OnPrint(const char* text, int flags);
  void OnPacket(const std::uint8_t* bytes, std::size_t n);
  void ShowDatagrams();
  void Error(const char* call, std::intptr_t result);
  void SendMasterUpdates();
  void RunAgentUpdate();

  SessionDriver& driver_;
  SessionOptions options_;
  SimGame game_;
  SimServer server_;
  SimMaster master_;
  std::string authToken_;
  std::size_t datagramsShown_ = 0;
  std::size_t frames_ = 0;
  bool failed_ = false;
};

// Before start-up: the client's master list publishes agent (the module's bytes) as version
// kSessionAgentVersion, beside four master records, as a master's list would.
void PublishSessionAgent(const std::string& home, const std::string& agent);

}  // namespace qv::sim
