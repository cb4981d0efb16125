// ClientHarness: one fresh Client driven the way the game drives it, through the entry functions
// behind cb and ca, with a SimGame as the game, a FakePlatform clock and a temporary home path.
// Each test builds its own, so nothing carries over between tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qv::testing {

class ClientHarness {
 public:
  static constexpr std::uint32_t kStartTick = 1000000;

  ClientHarness();

  GameContext* Context() { return game.Context(); }

  std::intptr_t Cb(std::int32_t code, std::int32_t length = 0, char* data = nullptr, std::int32_t retries = 0);
  // Queues a console line (QV_CB_CONSOLE_LINE) as the game does: a copy of the text, its length.
  std::intptr_t Line(const std::string& text);
  // Queues a console line and runs the frame that handles it (a line's event makes the next frame
  // work at once).
  void Type(const std::string& line);
  // Queues a packet (QV_CB_PACKET).
  std::intptr_t Packet(const std::vector<std::uint8_t>& bytes, std::int32_t retries = 0);
  std::intptr_t Ca(std::int32_t budget = 0);
  // Moves the clock on by ms, then runs one frame.
  std::intptr_t Frame(std::uint32_t ms = 16, std::int32_t budget = 0);
  // Runs frames 16 ms apart for ms milliseconds of game time.
  void RunFor(std::uint32_t ms);
  // First frame: start-up (with cl_quorvex "1"), then enough frames for one drain and one pass.
  void Start();
  // Joins a server and runs frames until the client has noticed.
  void Join(const std::string& address = "127.0.0.1:27960");

  // Makes sure a master's replies are taken now: an open reply window with time to spare, or a
  // new request (a distress report, the server's agent command 'N' while no agent is loaded, which
  // leaves the list and its request counts as they were; else QV_NEXTMASTER contacts, slot after
  // slot). False when no master request left (no entry of a slot other than 0 and 1).
  bool AskMasters();

  // Queues a server message (opcode byte first) as a plain 'P' packet with the client's key.
  std::intptr_t ServerMessage(const std::string& message, std::int32_t retries = 0);
  // The messages of every frame sent so far, unframed: 'P' as they are, 'E' descrambled with the
  // client's current AuthToken. Frames of another kind give an empty entry.
  std::vector<std::string> SentMessages() const;

  // The path of a client file under the client's directory, in this build's separators.
  std::string HomePath(const std::string& name) const;
  // The last frame sent, or an empty vector.
  std::vector<std::uint8_t> LastPacket() const;
  // Printed texts, in order.
  std::vector<std::string> Lines() const;

  FakePlatform platform;
  TempDir dir;
  std::string gameHome;  // fs_homepath: dir without its trailing separator
  sim::SimGame game;
  Client client{platform};
};

std::vector<std::uint8_t> Bytes(const std::string& text);
std::string Text(const std::vector<std::uint8_t>& bytes);

}  // namespace qv::testing
