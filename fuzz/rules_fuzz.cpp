// Fuzz target: the server's cvar rule bodies ('K') as they reach a started, authorized client in
// plain 'P' frames: count lines and rule lines, sets spread over many packets, bodies up to the
// largest a packet holds, the ranges' numbers and the text kinds; then the periodic check of one
// rule per pass against the game's cvars, the violation notices and re-requests as the clock
// moves, and qv_CvarList's verdicts. Records separated by 0xFF 0xFE; the first byte picks:
//   0: a 'K' body, the rest as it is;
//   1: a game cvar: the rest as name NUL value (what the rules are checked against);
//   2: the clock moves on by the next byte times 100 ms, a frame at each step;
//   3: qv_CvarList at the console.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qv::fuzzing::RunOnStarted<qv::fuzzing::ServerSession>([&](qv::fuzzing::ServerSession& session) {
    qv::fuzzing::ForEachRecord(data, size, 64, [&](const std::string& record) {
      const std::string rest = record.substr(1);
      switch (qv::fuzzing::ByteAt(record, 0) % 4) {
        case 0:
          session.Message("K" + rest);
          break;
        case 1: {
          const std::size_t nul = rest.find('\0');
          const std::string name = rest.substr(0, nul);
          if (!name.empty()) session.game.SetCvar(name, nul == std::string::npos ? "" : rest.substr(nul + 1));
          break;
        }
        case 2:
          for (unsigned i = 0; i < qv::fuzzing::ByteAt(rest, 0) % 32; ++i) {
            session.platform.AdvanceTick(100);
            session.Frames(1);
          }
          break;
        default:
          session.Line("qv_CvarList");
          break;
      }
      session.Frames(2);
    });
    session.Frames(8);
  });
}
