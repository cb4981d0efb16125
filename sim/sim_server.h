// SimServer: the anti-cheat server's side of the protocol, written from the frame layouts and
// constants alone (it shares no code with the client): it reads the client's "QV_P" and "QV_E"
// frames, learns the PacketKey from the key reply, derives the AuthToken from the numbers its
// hello sent, and builds the packets a server sends: plain or authorized, hellos, rule sets,
// queries, screenshot requests and upload restarts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::sim {

class SimGame;

struct ReceivedMessage {
  char kind;            // 'P' or 'E'
  bool checkOk;         // 'E': the check value matched after descrambling
  std::string message;  // the client's message, unframed (descrambled)
};

class SimServer {
 public:
  // The numbers of the hello that the server sends, and what it requires.
  struct Hello {
    char kind = 'S';
    std::int32_t build = 2051;
    std::int32_t requiredClient = 1034;
    std::int32_t requiredAgent = 7;
    std::uint32_t numbers[4] = {1001, 2002, 3003, 4004};
    std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  };

  // Every frame the game sends reaches Receive (SimGame's packet observer).
  void Attach(SimGame& game);
  void Receive(const std::uint8_t* frame, std::size_t length);

  std::vector<ReceivedMessage> received;
  // Messages received since the last call, as texts (including any NUL they carry).
  std::vector<std::string> TakeMessages();

  bool KeyKnown() const { return keyKnown_; }
  std::uint32_t PacketKey() const { return packetKey_; }
  void SetPacketKey(std::uint32_t key) {
    packetKey_ = key;
    keyKnown_ = true;
  }
  // The token both sides derive from the hello's numbers; empty until an acknowledgement.
  const std::string& AuthToken() const { return authToken_; }
  bool Authorized() const { return authorized_; }

  // Frames to the client. Plain uses the learned key; Authorized the derived token.
  std::string Plain(const std::string& message) const;
  std::string Authorized(const std::string& message) const;
  // Authorized once the client acknowledged a hello, plain before.
  std::string Frame(const std::string& message) const { return authorized_ ? Authorized(message) : Plain(message); }

  // 'C' message text of a hello; also makes the token that an acknowledgement will confirm.
  std::string HelloMessage(const Hello& hello);
  static std::string DeriveToken(std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4);

 private:
  void Learn(const ReceivedMessage& message);

  std::uint32_t packetKey_ = 0;
  bool keyKnown_ = false;
  std::string pendingToken_;
  std::string authToken_;
  bool authorized_ = false;
  std::size_t taken_ = 0;
};

}  // namespace qv::sim
