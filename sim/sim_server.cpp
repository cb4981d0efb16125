#include "sim/sim_server.h"

#include "sim/sim_game.h"

namespace qv::sim {

namespace {

constexpr std::uint32_t kCheckSeed = 0x7A3C91E5u;
constexpr std::uint32_t kCheckAddend = 0x29u;
constexpr std::uint32_t kCheckMultiplier = 0x0001003Fu;
constexpr char kTokenBase[] = "Tz4Qm8Vb2Lx7Rc1Nw9Hs5Jd3Fk6Pg0Ay";

std::uint32_t CheckStep(std::uint32_t running, unsigned char plain, std::uint32_t i) {
  const std::int32_t s = static_cast<signed char>(plain);
  return running + (static_cast<std::uint32_t>(s) + kCheckAddend) * kCheckMultiplier + i;
}

void PacketObserver(void* user, const std::uint8_t* bytes, std::size_t length) {
  static_cast<SimServer*>(user)->Receive(bytes, length);
}

}  // namespace

void SimServer::Attach(SimGame& game) {
  game.onPacket = &PacketObserver;
  game.observer = this;
}

std::string SimServer::DeriveToken(std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4) {
  std::string token;
  for (std::uint32_t i = 0; kTokenBase[i] != '\0'; ++i) {
    const std::uint32_t c = static_cast<unsigned char>(kTokenBase[i]);
    const std::uint32_t v = c * 0x1Du + i * 0x47u + c * i * 0x05u + x1 * 0x0Bu + x2 * 0x13u + x3 * 0x25u +
                            x4 * 0x35u + 0x6Bu;
    const auto b = static_cast<unsigned char>(v & 0xFF);
    token += static_cast<char>(b == 0 ? i + 1 : b);
  }
  return token;
}

void SimServer::Receive(const std::uint8_t* frame, std::size_t length) {
  if (length < 8 || frame[0] != 'Q' || frame[1] != 'V' || frame[2] != '_') return;
  ReceivedMessage m{static_cast<char>(frame[3]), true, {}};
  if (m.kind == 'P') {
    const std::uint32_t key = frame[4] | (frame[5] << 8) | (frame[6] << 16) | (static_cast<std::uint32_t>(frame[7]) << 24);
    if (!keyKnown_) SetPacketKey(key);
    m.message.assign(reinterpret_cast<const char*>(frame) + 8, length - 8);
  } else if (m.kind == 'E' && length >= 10) {
    const std::size_t n = (frame[8] << 8) | frame[9];
    const std::uint32_t check = (static_cast<std::uint32_t>(frame[4]) << 24) | (frame[5] << 16) | (frame[6] << 8) | frame[7];
    const std::string& token = authToken_.empty() ? pendingToken_ : authToken_;
    std::uint32_t running = kCheckSeed;
    for (std::size_t i = 0; i < n && 10 + i < length; ++i) {
      unsigned char b = frame[10 + i];
      if (!token.empty()) b = static_cast<unsigned char>(b ^ static_cast<unsigned char>(token[i % token.size()]));
      running = CheckStep(running, b, static_cast<std::uint32_t>(i));
      m.message += static_cast<char>(b);
    }
    m.checkOk = running == check && n + 10 == length;
  } else {
    return;
  }
  Learn(m);
  received.push_back(m);
}

void SimServer::Learn(const ReceivedMessage& m) {
  // The key reply: 'J', the key little-endian, the player's guid, NUL.
  if (m.kind == 'P' && m.message.size() >= 5 && m.message[0] == 'J') {
    const auto* p = reinterpret_cast<const unsigned char*>(m.message.data());
    SetPacketKey(p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<std::uint32_t>(p[4]) << 24));
  }
  // The acknowledgement of a matching hello comes authorized with the token of that hello.
  if (m.kind == 'E' && m.checkOk && m.message.rfind("Dw AUTH", 0) == 0 && !pendingToken_.empty()) {
    authToken_ = pendingToken_;
    authorized_ = true;
  }
}

std::vector<std::string> SimServer::TakeMessages() {
  std::vector<std::string> out;
  for (; taken_ < received.size(); ++taken_) out.push_back(received[taken_].message);
  return out;
}

std::string SimServer::Plain(const std::string& message) const {
  std::string frame = "QV_P";
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((packetKey_ >> (8 * i)) & 0xFF);
  return frame + message;
}

std::string SimServer::Authorized(const std::string& message) const {
  std::uint32_t running = kCheckSeed;
  std::string payload = message.substr(0, 65535);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    running = CheckStep(running, static_cast<unsigned char>(payload[i]), static_cast<std::uint32_t>(i));
    if (!authToken_.empty()) payload[i] = static_cast<char>(payload[i] ^ authToken_[i % authToken_.size()]);
  }
  std::string frame = "QV_E";
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((running >> shift) & 0xFF);
  frame += static_cast<char>((payload.size() >> 8) & 0xFF);
  frame += static_cast<char>(payload.size() & 0xFF);
  return frame + payload;
}

std::string SimServer::HelloMessage(const Hello& hello) {
  // A hello from another server (authorization number 0) voids the token in force.
  if (authorized_ && DeriveToken(hello.numbers[0], hello.numbers[1], hello.numbers[2], hello.numbers[3]) != authToken_) {
    authToken_.clear();
    authorized_ = false;
  }
  pendingToken_ = DeriveToken(hello.numbers[0], hello.numbers[1], hello.numbers[2], hello.numbers[3]);
  std::string text = "C";
  text += hello.kind;
  text += " " + std::to_string(hello.build) + " " + std::to_string(hello.requiredClient) + " " +
          std::to_string(hello.requiredAgent);
  for (std::uint32_t n : hello.numbers) text += " " + std::to_string(n);
  if (!hello.guid.empty()) text += " " + hello.guid;
  return text;
}

}  // namespace qv::sim
