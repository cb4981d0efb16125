// Fuzz target: everything that reaches qvserver's port, without the socket. Each input is a
// series of records handed to one AntiCheatServer (relay datagrams trusted from one relay
// address, direct frames also taken), with the clock moving on between them. The first byte of a
// record picks its form, so that the sessions' own paths are reached behind the relay's header,
// the packet key and the authorized check:
//   0: the bytes as a datagram from the relay;   1: as a datagram from a direct peer;
//   2: a relay frame of a slot, the bytes as it; 3: a relay frame of a slot, the bytes as a plain
//   frame's message;  4: ... as an authorized message under the hello's token;
//   5: a join or leave of a slot;  6: the bytes as a console line;  7: time passes.
// Every datagram the server sends back must be a relay frame for a slot, or go to a direct peer.
// Records are separated by the two bytes 0xFF 0xFE.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "anticheat_server.h"
#include "fuzz_client.h"
#include "relay_datagram.h"

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

constexpr std::uint16_t kRelayPort = 27960;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::tools::ServerSettings settings;
  settings.relays.push_back(Loopback(kRelayPort));
  settings.direct = true;
  settings.maxSessions = 4;
  settings.idleSeconds = 5;
  settings.rules = "K1 cl_maxfps in 30 125\n1\n";
  qv::tools::ScheduledCommand c;
  std::string why;
  if (qv::tools::ParseScheduleLine("after 1 s query value cl_maxfps", c, why)) settings.schedule.push_back(c);
  if (qv::tools::ParseScheduleLine("after 2 s screenshot 0 320 240", c, why)) settings.schedule.push_back(c);
  const std::uint32_t* n = settings.hello.numbers;
  const std::string token = qv::sim::SimServer::DeriveToken(n[0], n[1], n[2], n[3]);

  qv::tools::AntiCheatServer server(
      settings,
      [](const sockaddr_in& to, const std::string& datagram) {
        if (ntohs(to.sin_port) != kRelayPort) return;  // a direct peer's answer
        qv::tools::RelayDatagram d;
        if (qv::tools::ParseRelayDatagram(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size(), d) !=
                qv::tools::RelayRefusal::kNone ||
            d.kind != 'F')
          std::abort();
      },
      [](const std::string&) {});
  std::int64_t now = 0;
  qv::fuzzing::ForEachRecord(data, size, 64, [&](const std::string& record) {
    const unsigned form = qv::fuzzing::ByteAt(record, 0) % 8;
    const std::uint8_t slot = static_cast<std::uint8_t>(qv::fuzzing::ByteAt(record, 1) % 4);
    const std::string body = record.size() > 2 ? record.substr(2) : std::string();
    qv::tools::RelayPlayer player;
    player.slot = slot;
    player.address = 0x7F000001u;
    player.port = static_cast<std::uint16_t>(27000 + (qv::fuzzing::ByteAt(record, 1) >> 6));
    const auto deliver = [&](const sockaddr_in& from, const std::string& bytes) {
      server.Datagram(from, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now);
    };
    const auto relayed = [&](char kind, const std::string& payload) {
      std::string d;
      if (qv::tools::BuildRelayDatagram(kind, player, payload, d)) deliver(Loopback(kRelayPort), d);
    };
    std::string key = "QV_P";
    for (int i = 0; i < 4; ++i) key += static_cast<char>(0x11 * (slot + 1));
    switch (form) {
      case 0:
        deliver(Loopback(kRelayPort), record.substr(1));
        break;
      case 1:
        deliver(Loopback(static_cast<std::uint16_t>(40000 + slot)), body);
        break;
      case 2:
        relayed('F', body);
        break;
      case 3:
        relayed('F', key + body);
        break;
      case 4:
        relayed('F', qv::sim::SimServer::AuthorizedFrame(body, token));
        break;
      case 5:
        relayed(qv::fuzzing::ByteAt(record, 2) & 1 ? 'L' : 'J', "");
        break;
      case 6:
        server.Command(record.substr(1), now);
        break;
      default:
        now += 1 + qv::fuzzing::ByteAt(record, 1) * 40;
        break;
    }
    server.Tick(now);
  });
  server.Stop(now);
  return 0;
}
