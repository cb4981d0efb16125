// Fuzz target: arbitrary bytes from the anti-cheat server's side of the game's connection. Each
// input is a series of packets handed to a started client through cb (event 13) and drained by
// ca, as the game would. The first byte of each packet record picks its form, so that bodies
// behind the key and the authorized check are reached too:
//   0: the bytes as they are (any kind, any length);
//   1: a plain 'P' packet with the client's PacketKey, the bytes as the opcode message;
//   2: an authorized 'E' packet with a correct check value under the client's AuthToken;
//   3: an 'E' packet as the bytes say, behind a correct header length.
// Records are separated by the two bytes 0xFF 0xFE.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_client.h"
#include "sim/sim_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qv::fuzzing::RunOnStarted<qv::fuzzing::ShownServerSession>([&](qv::fuzzing::ShownServerSession& session) {
    qv::fuzzing::ForEachRecord(data, size, 64, [&](const std::string& record) {
      const std::string body = record.substr(1);
      std::string key;
      for (int i = 0; i < 4; ++i) key += static_cast<char>((session.client.link.packetKey >> (8 * i)) & 0xFF);
      switch (static_cast<std::uint8_t>(record[0]) % 4) {
        case 0:
          session.Packet(body);
          break;
        case 1:
          session.Packet("QV_P" + key + body);
          break;
        case 2:
          session.Packet(qv::sim::SimServer::AuthorizedFrame(body, session.client.link.authToken.c_str()));
          break;
        default: {
          std::string frame = "QV_E" + body;
          session.Packet(frame);
          break;
        }
      }
      session.Frames(2);
    });
    session.Frames(8);
  });
}
