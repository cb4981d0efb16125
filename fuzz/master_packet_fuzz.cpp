// Fuzz target: master replies as they reach a started, connected client through the game — kind
// '1' master lists and kind 'C' transfer packets, from anyone who can send to the game's port.
// The MasterNonce is known (the target reads it from the client, as a master learns it from a
// request), so the bodies are scrambled correctly and reach the parsers behind it. Each input is
// a series of records separated by 0xFF 0xFE; the first byte of a record picks its form:
//   0: a '1' body (any bytes, any length, cut at 1400 by the client);
//   1: a 'C' body as it stands after descrambling: id, any tag, anything after it;
//   2: a "KRFH" header: id (1 byte, so ids collide), unpacked and stored sizes (4 bytes each,
//      any value), then the name;
//   3: a "KRFB" block: id (1 byte), block number (2 bytes), then the data, past the end or not;
//   4: a whole transfer built by the reference master (correct digest, stored or compressed by
//      the next byte) of the rest: the next byte's low bits pick the name from a list that
//      holds a master list name, a dropped name, refused names and plain names;
//   5: two minutes pass (incomplete transfers are dropped), then the client asks a master again.
// The client has asked a master (its replies are taken only then). Frames run after every
// record, so the periodic pass completes transfers between packets.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

#include "fuzz_client.h"
#include "sim/sim_master.h"

namespace {

struct Session : qv::fuzzing::FuzzClient {
  Session() {
    game.JoinServer("127.0.0.1:27960");
    // Each reading of the fine clock moves 300 us: a completion takes a few steps per pass and
    // runs across passes, between the packets that follow.
    platform.SetMicrosecondsStep(300);
    Frames(4);
    master.SetNonce(client.masters.nonce.c_str());
    AskMaster();
  }
  // The client takes a master's replies only for a while after asking one: the periodic contact
  // made due at once (every built-in master is asked), and its frames.
  void AskMaster() {
    Event(QV_CB_CONSOLE_LINE, "QV_NEXTMASTER", 0);
    Frames(3);
  }
  void Packet(std::string bytes) { Event(QV_CB_PACKET, std::move(bytes), 0); }
  qv::sim::SimMaster master;
};

std::uint32_t Take32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | (at + i < s.size() ? static_cast<std::uint8_t>(s[at + i]) : 0u);
  return v;
}

const char* const kNames[] = {"qvmaster.lst", "qvnull",    "qvag.dll",          "dll\\x.htm", "..\\x.txt",
                              "con.txt",      "notes.txt", "htm\\wa000007.htm", "qvcl.db",    "sub\\..\\x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input starts from the built-in master list, whatever an earlier one merged.
  qv::fuzzing::Files().Remove(qv::fuzzing::Home().Path() + "game/qv/qvcl.db");
  Session session;
  qv::fuzzing::ForEachRecord(data, size, 64, [&](const std::string& record) {
    const std::string rest = record.substr(1);
    qv::sim::SimMaster& master = session.master;
    switch (static_cast<std::uint8_t>(record[0]) % 6) {
      case 0:
        session.Packet(master.ListPacket(rest));
        break;
      case 1:
        if (rest.size() >= 8) {
          const std::string body = rest.substr(8);
          if (rest.compare(4, 4, "KRFB") == 0 && body.size() >= 4) {
            session.Packet(master.BlockPacket(Take32(rest, 0), Take32(body, 0), body.substr(4)));
          } else {
            // Any tag: a block packet's layout under that tag.
            std::string packet =
                master.BlockPacket(Take32(rest, 0), Take32(body, 0), body.size() > 4 ? body.substr(4) : "");
            for (std::size_t i = 0; i < 4; ++i) {
              const std::size_t at = 8 + i;  // "QV_C" + id, then the tag
              const std::size_t nonceLength = master.Nonce().size();
              packet[at] = static_cast<char>(rest[4 + i] ^ master.Nonce()[(4 + i + 8) % nonceLength]);
            }
            session.Packet(packet);
          }
        }
        break;
      case 2: {
        std::uint8_t digest[16] = {};
        const std::uint32_t id = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0]);
        session.Packet(
            master.HeaderPacket(id, Take32(rest, 1), Take32(rest, 5), digest, rest.size() > 9 ? rest.substr(9) : ""));
        break;
      }
      case 3: {
        const std::uint32_t id = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0]);
        const std::uint32_t block = (Take32(rest, 1) >> 16);
        session.Packet(master.BlockPacket(id, block, rest.size() > 3 ? rest.substr(3) : ""));
        break;
      }
      case 4: {
        if (rest.empty()) break;
        qv::sim::SimMaster::Transfer transfer;
        const auto pick = static_cast<std::uint8_t>(rest[0]);
        transfer.id = 1000u + pick;
        transfer.name = kNames[pick % (sizeof kNames / sizeof kNames[0])];
        transfer.compressed = (pick & 0x80) != 0;
        transfer.content = rest.substr(1);
        if (transfer.content.empty()) transfer.content = "x";
        for (const std::string& packet : master.TransferPackets(transfer)) session.Packet(packet);
        break;
      }
      default:
        session.platform.AdvanceTick(121000);
        session.AskMaster();  // the replies that follow answer a new request
        break;
    }
    session.Frames(2);
  });
  session.Frames(4);
  return 0;
}
