// relay_peer: a small stand-in for the anti-cheat server at the game server's relay, for the
// real-game tier. It listens on 127.0.0.1:PORT, logs every relay datagram ('J', 'L', 'F' with
// the slot and address the game server tagged it with), and answers the first plain frame of a
// slot with:
//
//   - a packet for that player: a "QV_P" 'A' text under the player's own key, long enough to take
//     more than one piece and holding the characters the engine's commands would mangle
//     ('%', quotes, ';', "//"), so that the player's client prints it exactly once;
//   - the same packet for the slot under another port (a player who no longer holds it), from
//     another socket (not the configured anti-cheat server), and for a slot the server does not
//     have: the game server must drop all three and count them.
//
//   relay_peer --port N --seconds S
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "udp_endpoint.h"

namespace {

void Log(const std::string& line) { qv::tools::LogLine("relay_peer", line); }

std::string Printable(const std::uint8_t* b, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && out.size() < 60; ++i)
    out += b[i] >= 32 && b[i] < 127 ? static_cast<char>(b[i]) : '.';
  return out;
}

}  // namespace

// The text the player's client must print, exactly.
constexpr char kText[] = "relay peer says: 100% of this reaches you; \"quotes\"; // no comment; and a long tail:";

int main(int argc, char** argv) {
  long port = 0, seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--port" && qv::tools::ParseBoundedNumber(argv[i + 1], 0, 65535, port)) continue;
    if (a == "--seconds" && qv::tools::ParseBoundedNumber(argv[i + 1], 1, 3600, seconds)) continue;
    std::fprintf(stderr, "usage: relay_peer --port N --seconds S\n");
    return 2;
  }
  qv::tools::UdpEndpoint endpoint("relay_peer"), other("relay_peer");
  if (int status = endpoint.Open("127.0.0.1", static_cast<int>(port)); status != 0) return status;
  if (int status = other.Open("127.0.0.1", 0); status != 0) return status;
  qv::tools::InstallStopSignals();
  Log("listening on " + qv::tools::PeerText(endpoint.Here()));

  std::set<int> answered;
  std::vector<std::uint8_t> buffer(65536);
  const auto start = std::chrono::steady_clock::now();
  while (!qv::tools::StopRequested() && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    sockaddr_in from{};
    const ssize_t n = endpoint.Receive(buffer, &from, 200);
    if (n < 12 || std::memcmp(buffer.data(), "QVR1", 4) != 0) {
      if (n >= 0) Log("not a relay datagram, " + std::to_string(n) + " bytes");
      continue;
    }
    const std::uint8_t* d = buffer.data();
    const int slot = d[5];
    char address[32];
    std::snprintf(address, sizeof address, "%u.%u.%u.%u:%u", d[6], d[7], d[8], d[9], d[10] << 8 | d[11]);
    const std::string where = "slot " + std::to_string(slot) + " " + address;
    if (d[4] != 'F') {
      Log(std::string(d[4] == 'J'   ? "joined "
                      : d[4] == 'L' ? "left "
                      : d[4] == 'P' ? "held "
                                    : "unknown kind ") +
          where + (n == 12 ? "" : " with a payload"));
      if (d[4] == 'J') answered.erase(slot);
      continue;
    }
    Log("frame " + where + ", " + std::to_string(n - 12) + " bytes '" +
        Printable(d + 12, static_cast<std::size_t>(n) - 12) + "'");
    if (n < 12 + 8 || std::memcmp(d + 12, "QV_P", 4) != 0 || answered.count(slot)) continue;
    answered.insert(slot);

    std::string text = kText;
    while (text.size() < 1500) text += " " + std::to_string(text.size());
    std::string packet(reinterpret_cast<const char*>(d), 12);
    packet += "QV_P";
    packet.append(reinterpret_cast<const char*>(d + 16), 4);  // the player's key
    packet += 'A';
    packet += text;
    packet += '\0';
    endpoint.Send(from, packet);

    std::string moved = packet;
    moved[11] = static_cast<char>(moved[11] + 1);
    endpoint.Send(from, moved);
    other.Send(from, packet);
    std::string absent = packet;
    absent[5] = static_cast<char>(200);
    endpoint.Send(from, absent);
    Log("answered " + where + " with " + std::to_string(packet.size() - 12) + " bytes, and three the relay must drop");
    Log("text " + text);
  }
  Log("stopped");
  return 0;
}
