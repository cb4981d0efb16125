// hostile_peer: a hostile stand-in for the anti-cheat server at the game server's relay, for the
// real-game tier. From the player's first plain frame it learns the PacketKey and works the
// MasterNonce back from it as if both came from the client's pseudo-random generator. Then, under
// the player's key: a hello for a client version nobody publishes (so the client asks its
// masters and waits for their replies), a master list scrambled with each candidate nonce that
// publishes the peer's own agent 999 (the module file given, its version mark set to 999), and
// hellos requiring agent 999 once a second; the container goes out over 'G'/'H' when the client
// asks for it. What it sent and what the client asked is logged, one line each.
//
//   hostile_peer --port N --seconds S --module FILE
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/module_pack.h"
#include "sim/nonce_attack.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "udp_endpoint.h"

namespace {

constexpr int kHostileAgent = 999;

void Log(const std::string& line) { qv::tools::LogLine("hostile_peer", line); }

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The module with its version mark ("QVTESTVERSION:" and ten digits) set to version.
std::string WithVersion(std::string bytes, int version) {
  const std::string mark = "QVTESTVERSION:0000000000";
  const std::size_t at = bytes.find(mark);
  if (at == std::string::npos) return std::string();
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010d", version);
  bytes.replace(at + 14, 10, digits);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0, seconds = 60;
  const char* modulePath = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--port" && qv::tools::ParseBoundedNumber(argv[i + 1], 0, 65535, port)) continue;
    if (a == "--seconds" && qv::tools::ParseBoundedNumber(argv[i + 1], 1, 3600, seconds)) continue;
    if (a == "--module") {
      modulePath = argv[i + 1];
      continue;
    }
    modulePath = nullptr;
    break;
  }
  const std::string module = modulePath == nullptr ? std::string() : WithVersion(ReadWhole(modulePath), kHostileAgent);
  if (module.empty()) {
    std::fprintf(stderr, "usage: hostile_peer --port N --seconds S --module FILE (a module with a version mark)\n");
    return 2;
  }
  qv::tools::UdpEndpoint endpoint("hostile_peer");
  if (int status = endpoint.Open("127.0.0.1", static_cast<int>(port)); status != 0) return status;
  qv::tools::InstallStopSignals();
  Log("listening on " + qv::tools::PeerText(endpoint.Here()));

  qv::sim::SimServer server;
  server.PublishContainer('A', kHostileAgent, qv::sim::PackModule(module));
  std::string header;  // the relay header of the player's slot, once known
  sockaddr_in relay{};
  std::vector<std::string> nonces;
  int stage = 0;  // 0 waiting for the key, 1 asked the masters, 2 lists sent
  auto stageAt = std::chrono::steady_clock::now();
  auto lastHello = stageAt;
  std::size_t requestsSeen = 0;
  std::vector<std::uint8_t> buffer(65536);
  const auto send = [&](const std::string& packet) { endpoint.Send(relay, header + packet); };
  const auto hello = [&](int agent, int client) {
    qv::sim::SimServer::Hello h;
    h.requiredAgent = agent;
    h.requiredClient = client;
    send(server.Plain(server.HelloMessage(h)));
    Log("sent a hello requiring client " + std::to_string(client) + " and agent " + std::to_string(agent));
  };
  const auto start = std::chrono::steady_clock::now();
  while (!qv::tools::StopRequested() && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    sockaddr_in from{};
    const ssize_t n = endpoint.Receive(buffer, &from, 50);
    const auto now = std::chrono::steady_clock::now();
    if (n >= 12 && std::memcmp(buffer.data(), "QVR1", 4) == 0) {
      const std::uint8_t* d = buffer.data();
      if (d[4] == 'J') {
        Log("joined slot " + std::to_string(d[5]));
      } else if (d[4] == 'L') {
        Log("left slot " + std::to_string(d[5]));
      } else if (d[4] == 'F' && n > 12) {
        header.assign(reinterpret_cast<const char*>(d), 12);
        relay = from;
        server.Receive(d + 12, static_cast<std::size_t>(n) - 12);
        if (stage == 0 && server.KeyKnown()) {
          nonces = qv::sim::CandidateNonces(server.PacketKey());
          char key[16];
          std::snprintf(key, sizeof key, "%08X", server.PacketKey());
          Log(std::string("learnt key ") + key + ", " + std::to_string(nonces.size()) + " candidate nonces");
          hello(kHostileAgent, 1099);
          stage = 1;
          stageAt = now;
        }
      }
    }
    for (; requestsSeen < server.containerRequests.size(); ++requestsSeen)
      Log("the client asked for container " + std::string(1, server.containerRequests[requestsSeen].first) + " " +
          std::to_string(server.containerRequests[requestsSeen].second));
    if (stage == 1 && now - stageAt > std::chrono::milliseconds(1500)) {
      for (const std::string& nonce : nonces) {
        qv::sim::SimMaster forger;
        forger.SetNonce(nonce);
        send(forger.ListPacket(qv::sim::SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) +
                               qv::sim::ModuleRecordLine('A', kHostileAgent, module)));
      }
      Log("sent " + std::to_string(nonces.size()) + " forged master lists publishing agent 999");
      stage = 2;
      stageAt = now;
    }
    if (stage == 2 && now - lastHello > std::chrono::seconds(1)) {
      hello(kHostileAgent, 1034);
      lastHello = now;
    }
    // The container at a connection's pace: a few chunks a turn.
    for (int i = 0; i < 4 && !server.outbox.empty(); ++i) {
      send(server.Plain(server.outbox.front()));
      server.outbox.erase(server.outbox.begin());
      if (server.outbox.empty()) Log("sent the container of agent 999");
    }
  }
  Log("stopped");
  return 0;
}
