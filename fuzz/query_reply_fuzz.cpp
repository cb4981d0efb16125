// Fuzz target: the answers the game hands back to the client's enumerations (QueryValue 103 and
// 106-111): cvars and key bindings of any number, names of any length and any bytes (the game
// hands a name back as its own pointer, unbounded), values and defaults cut at the game's 255,
// flags of any value; read by the server's 'B' queries (value, search, user-created and changed
// cvars, binding search), whose replies must stay below 1024 characters, and by the player's
// listing commands. Records separated by 0xFF 0xFE; the first byte picks:
//   0: a cvar: flags from the next 4 bytes, then name NUL value NUL default;
//   1: a key binding: key number from the next byte, then name NUL command;
//   2: a 'B' query from the server, the rest as its body (question letter, argument);
//   3: a player's command by the next byte (qv_CvarSrch, qv_BindSrch, qv_CvarUser,
//      qv_CvarChanged, qv_CvarVal), the rest as its argument;
//   4: removes the cvar named by the rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_client.h"

namespace {

// The parts of text between NULs, at most n (the last one takes the rest).
std::string Part(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const std::size_t nul = text.find('\0', start);
    if (nul == std::string::npos) return std::string();
    start = nul + 1;
  }
  const std::size_t end = text.find('\0', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv::fuzzing::ByteAt;
  return qv::fuzzing::RunOnStarted<qv::fuzzing::ServerSession>([&](qv::fuzzing::ServerSession& session) {
    static const char* const kCommands[] = {"qv_CvarSrch", "qv_BindSrch", "qv_CvarUser", "qv_CvarChanged",
                                            "qv_CvarVal"};
    qv::fuzzing::ForEachRecord(data, size, 128, [&](const std::string& record) {
      const std::string rest = record.substr(1);
      switch (ByteAt(record, 0) % 5) {
        case 0: {
          const std::uint32_t flags =
              ByteAt(rest, 0) | ByteAt(rest, 1) << 8 | ByteAt(rest, 2) << 16 | ByteAt(rest, 3) << 24;
          const std::string fields = rest.size() > 4 ? rest.substr(4) : std::string();
          const std::string name = Part(fields, 0);
          if (!name.empty()) session.game.DefineCvar(name, Part(fields, 1), Part(fields, 2), flags);
          return;  // the game's state changes; no frame needed
        }
        case 1: {
          const std::string fields = rest.size() > 1 ? rest.substr(1) : std::string();
          session.game.SetBinding(static_cast<int>(ByteAt(rest, 0)), Part(fields, 0), Part(fields, 1));
          return;
        }
        case 2:
          session.Message("B" + rest);
          break;
        case 3: {
          const std::string argument = rest.size() > 1 ? rest.substr(1) : std::string();
          session.Line(std::string(kCommands[ByteAt(rest, 0) % 5]) + " " + argument);
          break;
        }
        default:
          session.game.RemoveCvar(rest);
          return;
      }
      session.Frames(2);
    });
    session.Frames(4);
  });
}
