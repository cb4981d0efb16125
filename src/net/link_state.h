// What identifies this client to the anti-cheat server: the PacketKey of plain frames, the
// AuthToken of authorized frames, the dispatch counter and the authorized-traffic flag. Read and
// written by the host (AuthToken from the game), the dispatcher and the framing of replies.
#pragma once

#include <cstdint>

#include "support/fixed_text.h"
#include "support/random.h"

namespace qv {

struct LinkState {
  FixedText<33> authToken;          // empty: plain framing
  std::uint32_t packetKey = 0;      // never 0 once made
  std::uint32_t dispatchCounter = 0;
  bool authorizedTraffic = false;

  // An authorized ('E') packet passed its check.
  void AuthorizedPacketAccepted() { authorizedTraffic = true; }
  // The player has been announced to a new server, whose authorized traffic is still to come.
  void ResetForServer() { authorizedTraffic = false; }
};

// Low half first, each a 15-bit draw; drawn again until the value is not 0.
std::uint32_t MakePacketKey(Random& random);

}  // namespace qv
