// The AuthToken: the key that scrambles authorized frames. It is derived from the client's
// built-in base text and four numbers, those of the game's question through cb or those the
// GameContext holds when the server's hello comes, and kept in the link state, where the framing
// of every reply reads it.
#pragma once

#include <cstdint>

#include "net/link_state.h"

namespace qv {

// Derives the AuthToken into link.authToken from the base text and four numbers; returns it.
const char* DeriveAuthToken(LinkState& link, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4);

}  // namespace qv
