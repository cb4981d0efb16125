// The anti-cheat server's side of a test: a message of sim's server framed as that server frames
// it (plain under the learnt key, or authorized), handed to the client as the game hands it a
// packet, and the frames that take it run. Shared by the suites that hold a server beside their
// ClientHarness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "testing/client_harness.h"

namespace qv::testing {

inline void SendServerMessage(ClientHarness& h, sim::SimServer& server, const std::string& message) {
  const std::string frame = server.Frame(message);
  h.Packet(std::vector<std::uint8_t>(frame.begin(), frame.end()));
  h.RunFor(130);
}

// The server's hello requiring these agent and client versions.
inline void SendHello(ClientHarness& h, sim::SimServer& server, std::int32_t agent, std::int32_t client = 1034) {
  sim::SimServer::Hello hello;
  hello.requiredAgent = agent;
  hello.requiredClient = client;
  SendServerMessage(h, server, server.HelloMessage(hello));
}

// The client started with the server attached, joined and settled: what the joining sent and
// printed is taken away, so that a test sees only what follows.
inline void JoinSettled(ClientHarness& h, sim::SimServer& server) {
  server.Attach(h.game);
  h.Start();
  h.Join();
  h.RunFor(200);
  server.TakeMessages();
  h.game.ClearRecords();
}

}  // namespace qv::testing
