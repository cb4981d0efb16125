// Fuzz target: series of file-transfer packets from the anti-cheat server: 'G' announcements and
// 'H' chunks in any order, number and shape, with the clock moving between them, handed to a
// started client through cb (event 13, plain 'P' frames with its PacketKey) and drained by ca as
// the game would. Reaches the announcement's size, digest and name checks, the chunk bounds, the
// resend requests and the completed file's digest check and store.
//
// Input: records separated by the two bytes 0xFF 0xFE. A record's first byte picks its form:
//   0: 'G' with the rest as its text;
//   1: 'H' with the rest as its body (chunk number, then data);
//   2: 'H' numbered by the next byte, carrying the rest;
//   3: the clock moves on by the next byte times 100 ms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_client.h"

namespace {

struct Session : qv::fuzzing::FuzzClient {
  Session() {
    game.JoinServer("127.0.0.1:27960");
    Frames(4);
  }
  void Message(const std::string& message) {
    std::string frame = "QV_P";
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((client.link.packetKey >> (8 * i)) & 0xFF);
    Event(QV_CB_PACKET, frame + message, 0);
    Frames(2);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qv::fuzzing::RunOnStarted<Session>([&](Session& session) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    int records = 0;
    while (start < input.size() && records < 64) {
      std::size_t end = input.find("\xFF\xFE", start);
      if (end == std::string::npos) end = input.size();
      const std::string record = input.substr(start, end - start);
      start = end + 2;
      ++records;
      if (record.empty()) continue;
      const std::string rest = record.substr(1);
      switch (static_cast<std::uint8_t>(record[0]) % 4) {
        case 0:
          session.Message("G" + rest);
          break;
        case 1:
          session.Message("H" + rest);
          break;
        case 2:
          session.Message(std::string("H\0", 2) + rest);
          break;
        default:
          session.platform.AdvanceTick(rest.empty() ? 100 : static_cast<std::uint8_t>(rest[0]) * 100u);
          break;
      }
    }
    session.Frames(2);
  });
}
