#include "testing/client_harness.h"

#include <cstring>

#include "net/master_link.h"
#include "support/ticks.h"

namespace qv::testing {

ClientHarness::ClientHarness() {
  platform.SetTick(kStartTick);
  // A game's home path has no trailing separator; the client adds "\qv\".
  gameHome = dir.Path().substr(0, dir.Path().size() - 1);
  game.SetCvar("fs_homepath", gameHome);
}

std::intptr_t ClientHarness::Cb(std::int32_t code, std::int32_t length, char* data, std::int32_t retries) {
  return HandleEvent(client, Context(), code, length, data, retries);
}

std::intptr_t ClientHarness::Line(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return Cb(QV_CB_CONSOLE_LINE, static_cast<std::int32_t>(text.size()), copy.data(), 0);
}

void ClientHarness::Type(const std::string& line) {
  Line(line);
  Frame(16);
}

std::intptr_t ClientHarness::Packet(const std::vector<std::uint8_t>& bytes, std::int32_t retries) {
  std::vector<std::uint8_t> copy(bytes);
  copy.push_back(0);
  return Cb(QV_CB_PACKET, static_cast<std::int32_t>(bytes.size()), reinterpret_cast<char*>(copy.data()), retries);
}

std::intptr_t ClientHarness::ServerMessage(const std::string& message, std::int32_t retries) {
  const std::uint32_t key = client.link.packetKey;
  std::string frame = "QV_P";
  // The key follows the four characters low byte first: 0x11223344 goes out as 44 33 22 11, and
  // the message starts at byte 8.
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((key >> (8 * i)) & 0xFF);
  frame += message;
  return Packet(Bytes(frame), retries);
}

std::vector<std::string> ClientHarness::SentMessages() const {
  std::vector<std::string> messages;
  // One token serves for the whole list, so 'E' frames sent under an earlier token come out
  // garbled.
  const std::string token = client.link.authToken.c_str();
  for (const auto& frame : game.packets) {
    if (frame.size() >= 8 && frame[3] == 'P') {
      messages.emplace_back(frame.begin() + 8, frame.end());
    } else if (frame.size() >= 10 && frame[3] == 'E' && !token.empty()) {
      std::string plain(frame.begin() + 10, frame.end());
      for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ token[i % token.size()]);
      messages.push_back(plain);
    } else {
      // The empty entry keeps message i in step with packet i.
      messages.emplace_back();
    }
  }
  return messages;
}

std::intptr_t ClientHarness::Ca(std::int32_t budget) { return RunFrame(client, Context(), budget); }

std::intptr_t ClientHarness::Frame(std::uint32_t ms, std::int32_t budget) {
  platform.AdvanceTick(ms);
  return Ca(budget);
}

void ClientHarness::RunFor(std::uint32_t ms) {
  // Rounds up to whole frames: 200 ms gives 13 frames, which is 208 ms.
  for (std::uint32_t t = 0; t < ms; t += 16) Frame(16);
}

void ClientHarness::Start() {
  // This first frame runs at the current tick, before the clock moves.
  Ca();
  RunFor(200);
}

void ClientHarness::Join(const std::string& address) {
  game.JoinServer(address);
  Frame(16);
}

bool ClientHarness::AskMasters() {
  // A window opened by an earlier request, with time to spare, takes the replies that follow.
  const MasterState& m = client.masters;
  if (m.replyWindowOpen && Elapsed(platform.TickCount(), m.lastRequest) + 10000 < kMasterReplyWindow) return true;
  const auto asked = [this](std::size_t from) {
    for (std::size_t i = from; i < game.datagrams.size(); ++i)
      if (Text(game.datagrams[i].bytes).rfind("QVMASTER ", 0) == 0) return true;
    return false;
  };
  const std::size_t before = game.datagrams.size();
  // With no agent loaded, 'N' is a distress report: a request to every master, the list's counts
  // untouched. An agent takes 'N' as its own command, and distress waits 30 s between reports:
  // then the next periodic contacts are made due, one slot after the other, until one asks.
  if (Context()->agentModule == nullptr) {
    ServerMessage("N");
    RunFor(300);
    if (asked(before)) return true;
  }
  for (int slot = 0; slot < kMaxMasters; ++slot) {
    Type("QV_NEXTMASTER");
    RunFor(300);
    if (asked(before)) return true;
  }
  return false;
}

std::string ClientHarness::HomePath(const std::string& name) const { return dir.File("qv\\" + name); }

std::vector<std::uint8_t> ClientHarness::LastPacket() const {
  return game.packets.empty() ? std::vector<std::uint8_t>() : game.packets.back();
}

std::vector<std::string> ClientHarness::Lines() const {
  std::vector<std::string> lines;
  for (const auto& p : game.printed) lines.push_back(p.text);
  return lines;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace qv::testing
