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
#include <vector>

#include "host/client.h"
#include "host/frame_scheduler.h"
#include "host/host_interface.h"
#include "sim/sim_game.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace {

std::string AuthorizedFrame(const std::string& message, const std::string& token) {
  std::uint32_t running = 0x7A3C91E5u;
  std::string payload = message.substr(0, 65535);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const std::int32_t s = static_cast<std::int8_t>(payload[i]);
    running += (static_cast<std::uint32_t>(s) + 0x29u) * 0x0001003Fu + static_cast<std::uint32_t>(i);
    if (!token.empty()) payload[i] = static_cast<char>(payload[i] ^ token[i % token.size()]);
  }
  std::string frame = "QV_E";
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((running >> shift) & 0xFF);
  frame += static_cast<char>((payload.size() >> 8) & 0xFF);
  frame += static_cast<char>(payload.size() & 0xFF);
  return frame + payload;
}

// One home folder for the whole run: each input gets a fresh client, the files stay. The
// player's configuration keeps the start-up screenshot small, so that each input's cost is the
// packets' and not a 640 x 480 picture's.
qv::testing::TempDir& Home() {
  static qv::testing::TempDir* dir = [] {
    auto* d = new qv::testing::TempDir();
    d->Write("game/qv/qvcl.cfg", "qv_SsOptions 32 24 50 50 1\r\n");
    return d;
  }();
  return *dir;
}

struct Session {
  Session() {
    game.SetCvar("fs_homepath", Home().Path() + "game");
    game.SetScreenSize(64, 48);
    platform.MakeDirectory((Home().Path() + "game").c_str());
    platform.SetTick(1000000);
    qv::RunFrame(client, game.Context(), 0);
    game.JoinServer("127.0.0.1:27960");
    char numbers[] = "x 11 22 33 44";
    qv::HandleEvent(client, game.Context(), 18, 0, numbers, 0);
    Frames(4);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      platform.AdvanceTick(61);
      qv::RunFrame(client, game.Context(), 0);
    }
  }
  void Packet(std::string bytes) {
    qv::HandleEvent(client, game.Context(), 13, static_cast<std::int32_t>(bytes.size()), bytes.data(), 1);
  }
  qv::testing::FakePlatform platform;
  qv::sim::SimGame game;
  qv::Client client{platform};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session session;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  int packets = 0;
  while (start < input.size() && packets < 64) {
    std::size_t end = input.find("\xFF\xFE", start);
    if (end == std::string::npos) end = input.size();
    const std::string record = input.substr(start, end - start);
    start = end + 2;
    if (record.empty()) continue;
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
        session.Packet(AuthorizedFrame(body, session.client.link.authToken.c_str()));
        break;
      default: {
        std::string frame = "QV_E" + body;
        session.Packet(frame);
        break;
      }
    }
    ++packets;
    session.Frames(2);
  }
  session.Frames(8);
  return 0;
}
