// The AuthToken: the key that scrambles authorized frames, derived from the client's built-in
// base text and four numbers (the game's, from the server's hello), and kept in the link state
// where the framing of every reply reads it.
#pragma once

#include <cstdint>

#include "net/link_state.h"

namespace qv {

// Derives the AuthToken into link.authToken from the base text and four numbers; returns it.
const char* DeriveAuthToken(LinkState& link, std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint32_t x4);

}  // namespace qv
