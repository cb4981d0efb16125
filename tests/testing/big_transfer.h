// A master file transfer large enough that the client completes it in steps across passes
// (digest, unpacking, writing): 300,000 bytes of sixteen letters in a fixed pseudo-random order,
// which pack to about half. Shared by the suites that watch such a completion.
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim_master.h"

namespace qv::testing {

inline constexpr std::size_t kBigTransferBytes = 300000;

// The compressed transfer of the big file under that id and name.
inline sim::SimMaster::Transfer BigTransfer(std::uint32_t id, const char* name) {
  sim::SimMaster::Transfer t;
  t.id = id;
  t.name = name;
  t.compressed = true;
  std::uint32_t x = 7;
  t.content.reserve(kBigTransferBytes);
  for (std::size_t i = 0; i < kBigTransferBytes; ++i) {
    x = x * 1103515245u + 12345u;
    t.content += static_cast<char>('a' + ((x >> 16) % 16));
  }
  return t;
}

}  // namespace qv::testing
