// Which packets each road to the client may carry to cb (QV_CB_PACKET), as every host must keep it: the game
// server's connection only the anti-cheat server's kinds ('P' plain, 'E' authorized), a master's
// own datagram only a master's kinds ('1' list, 'C' transfer, 'M'). A master's list decides what
// the client installs and loads as code; no game server may speak for a master.
#pragma once

#include <string>

namespace qv::sim {

inline bool HasKind(const std::string& packet, const char* kinds) {
  if (packet.size() < 4 || packet.compare(0, 3, "QV_") != 0) return false;
  for (const char* k = kinds; *k != '\0'; ++k)
    if (packet[3] == *k) return true;
  return false;
}
inline bool ServerChannelKind(const std::string& packet) { return HasKind(packet, "PE"); }
inline bool MasterDatagramKind(const std::string& packet) { return HasKind(packet, "1CM"); }

}  // namespace qv::sim
