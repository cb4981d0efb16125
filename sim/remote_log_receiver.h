// RemoteLogReceiver: the receiving end of the client's remote screenshot log. A datagram carries
// the user in the clear ("<user>\0KRLC"), then, scrambled with the user's key (the seeded MD5 of
// the user's password), the user again and the description of one uploaded screenshot:
// "QVSIG<hh>:<mm> "<player>" (<identity>) Server=<address> <hostname> <number>.png (<size> bytes)
// <digest>". The receiver knows its users' passwords and decodes what they send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::sim {

struct RemoteLogEntry {
  std::string user;
  std::string time;  // "hh:mm"
  std::string playerName;
  std::string identity;  // the last four characters of the player's identity, or "????"
  std::string server;
  std::string hostname;
  std::string requestNumber;  // as written: six digits at least
  std::uint32_t size = 0;
  std::string digest;  // 32 upper-case hexadecimal digits
  std::string text;    // the descrambled text after the second NUL
};

class RemoteLogReceiver {
 public:
  // The protocol's seed of the key.
  static constexpr std::uint32_t kKeySeed = 0x3D91F0A7u;

  void AddUser(const std::string& user, const std::string& password);
  // Decodes one datagram. False (entry untouched) when the user is unknown, the layout does not
  // hold, or the descrambled text does not parse.
  bool Decode(const std::uint8_t* bytes, std::size_t length, RemoteLogEntry* entry) const;
  // Decode, and keep the entry.
  bool Receive(const std::uint8_t* bytes, std::size_t length);

  std::vector<RemoteLogEntry> entries;

 private:
  struct Key {
    std::uint8_t bytes[16];
    std::size_t passwordLength;
  };
  std::map<std::string, Key> users_;
};

}  // namespace qv::sim
