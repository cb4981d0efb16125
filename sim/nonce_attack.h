// NonceAttack: what a game server that reads every frame a client sends can work out of the
// client's MasterNonce when both of the client's secrets come from its pseudo-random generator
// (the classic C runtime rand(), seeded with the tick at start-up): the PacketKey, which every
// plain frame carries in clear, is the generator's first two draws after the start-up
// screenshot seeds it again with that same tick, and the nonce's draws are the first ones of
// that seed. So the key gives the few generator states that could have drawn it, each of them
// a tick, and each tick its nonce. A hostile server sends a master list scrambled with every
// candidate; a client whose secrets come from a secure source leaves it with nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::sim {

// The generator's seeds whose first two draws make key (low half first): a few, in pairs that
// differ only in bit 31, which no draw reads.
std::vector<std::uint32_t> SeedsBehindKey(std::uint32_t key);
// What a client drew from its generator seeded with seed: the nonce (length, then the
// characters from the last to the first, '"' as 'X'), and the key (two draws, again while 0).
std::string NonceFromSeed(std::uint32_t seed);
std::uint32_t KeyFromSeed(std::uint32_t seed);
// The nonces a client holding key could have, if its secrets came from the generator: each once.
std::vector<std::string> CandidateNonces(std::uint32_t key);

}  // namespace qv::sim
