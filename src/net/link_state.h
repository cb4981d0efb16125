// What identifies this client to the anti-cheat server: the PacketKey of plain frames, the
// AuthToken of authorized frames, the player's GUID the client announces, the dispatch counter
// and the authorized-traffic flag. Read and written by the host (AuthToken from the game), the
// dispatcher and the framing of replies.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "support/fixed_text.h"
#include "support/random.h"

namespace qv {

struct LinkState {
  FixedText<33> authToken;      // empty: plain framing
  FixedText<33> playerGuid;     // 32 hexadecimal characters from the player's identity, made at start-up
  std::uint32_t packetKey = 0;  // never 0 once made
  std::uint32_t dispatchCounter = 0;
  bool authorizedTraffic = false;

  // An authorized ('E') packet passed its check.
  void AuthorizedPacketAccepted() { authorizedTraffic = true; }
  // The player has been announced to a new server, whose authorized traffic is still to come.
  void ResetForServer() { authorizedTraffic = false; }
};

// The PacketKey from the platform's secure source, in the shape every server knows: two 15-bit
// halves (bits 15 and 31 clear), never 0; it owes nothing to the pseudo-random generator. False
// (key untouched) when the secure source failed.
bool MakePacketKey(Platform& platform, std::uint32_t* key);
// The draws of the pseudo-random generator that a key made from it would take (two per try, low
// half first, again while the pair is 0), taken and dropped: every later draw, none of them a
// secret, stays where it was.
void PassOverPacketKeyDraws(Random& random);

}  // namespace qv
