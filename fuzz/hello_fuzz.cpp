// Fuzz target: the server's hello ('C') as it reaches a started client on a server in plain 'P'
// frames: the server kind, build and required versions, the four numbers that the auth token is
// derived from, the assigned guid of any length, the banner and the old-server notice; and then
// authorized 'E' packets under the token the hello made, so that a hello that derives a wrong
// token or none is seen by what follows. Records separated by 0xFF 0xFE; the first byte picks:
//   0: a 'C' body, the rest as it is;
//   1: a hello the client accepts: kind, build and numbers from the next bytes, the client's own
//      version, the agent version it has, the rest as the guid;
//   2: an authorized 'E' packet under the client's current token, the rest as its message;
//   3: the clock moves on by the next byte times 1 s.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_client.h"
#include "net/protocol.h"
#include "sim/sim_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qv::fuzzing::RunOnStarted<qv::fuzzing::ServerSession>([&](qv::fuzzing::ServerSession& session) {
    qv::fuzzing::ForEachRecord(data, size, 64, [&](const std::string& record) {
      using qv::fuzzing::ByteAt;
      const std::string rest = record.substr(1);
      switch (ByteAt(record, 0) % 4) {
        case 0:
          session.Message("C" + rest);
          break;
        case 1: {
          std::string hello = "C";
          hello += static_cast<char>(ByteAt(rest, 0) | 1);  // the kind byte: never the NUL
          hello += " " + std::to_string(ByteAt(rest, 1) * 1000 + ByteAt(rest, 2));
          hello += " " + std::to_string(qv::kClientVersion);
          hello += " " + std::to_string(session.client.modules.agentVersion);
          for (std::size_t i = 0; i < 4; ++i)
            hello += " " + std::to_string(static_cast<int>(ByteAt(rest, 3 + i)) - 128);
          hello += " " + (rest.size() > 7 ? rest.substr(7) : std::string());
          session.Message(hello);
          break;
        }
        case 2:
          session.Packet(qv::sim::SimServer::AuthorizedFrame(rest, session.client.link.authToken.c_str()));
          break;
        default:
          session.platform.AdvanceTick(1000 * ByteAt(rest, 0));
          break;
      }
      session.Frames(2);
    });
    session.Frames(8);
  });
}
