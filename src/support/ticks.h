// Time on the platform's millisecond tick count, which wraps at 2^32 and may step back a little
// when the game's machine adjusts its clock: every timer of the client measures through Elapsed.
#pragma once

#include <cstdint>

namespace qv {

// Milliseconds from then to now: tolerates a backward step under five seconds (0) and treats the
// counter as wrapping at 2^31 otherwise.
std::uint32_t Elapsed(std::uint32_t now, std::uint32_t then);

}  // namespace qv
