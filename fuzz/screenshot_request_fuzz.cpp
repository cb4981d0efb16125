// Fuzz target: the texts that start and shape a screenshot: the server's request ('I': the delay
// window in seconds, then the stamped text) and the player's qv_SsOptions line (size, position,
// sampling rate and whatever follows), on a started client on a server whose screen is small, so
// that each input pays for its parsing and a few small pictures, not for a large one. The game's
// window is in front and its display surface shows one colour, so that every capture goes on to
// the game's read-back, whose screen the input sizes. The
// requests run through delay, capture, stamp, PNG and upload as the clock moves. Records
// separated by 0xFF 0xFE; the first byte picks:
//   0: an 'I' body, the rest as it is;
//   1: "qv_SsOptions " and the rest at the console;
//   2: the clock moves on by the next byte times 250 ms, a frame at each step;
//   3: the game's screen becomes the next two bytes' size (at most 127 x 127, 0 included);
//   4: an upload restart ('O'), the rest as its body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv::fuzzing::ByteAt;
  return qv::fuzzing::RunOnStarted<qv::fuzzing::ShownServerSession>([&](qv::fuzzing::ShownServerSession& session) {
    session.platform.display.Fill(0);
    qv::fuzzing::ForEachRecord(data, size, 32, [&](const std::string& record) {
      const std::string rest = record.substr(1);
      switch (ByteAt(record, 0) % 5) {
        case 0:
          session.Message("I" + rest);
          break;
        case 1:
          session.Line("qv_SsOptions " + rest);
          break;
        case 2:
          for (unsigned i = 0; i < ByteAt(rest, 0) % 64; ++i) {
            session.platform.AdvanceTick(250);
            session.Frames(1);
          }
          break;
        case 3:
          session.game.SetScreenSize(static_cast<std::int32_t>(ByteAt(rest, 0) % 128),
                                     static_cast<std::int32_t>(ByteAt(rest, 1) % 128));
          break;
        default:
          session.Message("O" + rest);
          break;
      }
      session.Frames(2);
    });
    session.Frames(8);
  });
}
