#include "sim/nonce_attack.h"

#include <algorithm>

namespace qv::sim {

namespace {

constexpr std::uint32_t kMultiplier = 214013u;
constexpr std::uint32_t kIncrement = 2531011u;

std::uint32_t Step(std::uint32_t state) { return state * kMultiplier + kIncrement; }
int DrawOf(std::uint32_t state) { return static_cast<int>((state >> 16) & 0x7FFF); }

// The multiplier's inverse modulo 2^32 (it is odd), by Newton's iteration.
std::uint32_t InverseMultiplier() {
  std::uint32_t x = kMultiplier;
  for (int i = 0; i < 5; ++i) x *= 2u - kMultiplier * x;
  return x;
}

}  // namespace

std::vector<std::uint32_t> SeedsBehindKey(std::uint32_t key) {
  std::vector<std::uint32_t> seeds;
  const std::uint32_t low = key & 0x7FFF;
  const std::uint32_t high = (key >> 16) & 0x7FFF;
  if ((key & 0x80008000u) != 0) return seeds;  // not a key drawn from the generator
  const std::uint32_t inverse = InverseMultiplier();
  // The state after the first draw holds low in its bits 16 to 30; bit 31 and the low 16 bits
  // are unknown: 2^17 states, of which the second draw keeps about four.
  for (std::uint32_t top = 0; top < 2; ++top) {
    for (std::uint32_t rest = 0; rest < 0x10000u; ++rest) {
      const std::uint32_t first = (top << 31) | (low << 16) | rest;
      if (static_cast<std::uint32_t>(DrawOf(Step(first))) != high) continue;
      seeds.push_back((first - kIncrement) * inverse);
    }
  }
  return seeds;
}

std::string NonceFromSeed(std::uint32_t seed) {
  std::uint32_t state = seed;
  state = Step(state);
  const int length = 8 + DrawOf(state) % 8;
  std::string nonce(static_cast<std::size_t>(length), ' ');
  for (int i = length - 1; i >= 0; --i) {
    state = Step(state);
    const int c = 33 + DrawOf(state) % 100;
    nonce[static_cast<std::size_t>(i)] = static_cast<char>(c == '"' ? 'X' : c);
  }
  return nonce;
}

std::uint32_t KeyFromSeed(std::uint32_t seed) {
  std::uint32_t state = seed;
  std::uint32_t key = 0;
  while (key == 0) {
    state = Step(state);
    const auto low = static_cast<std::uint32_t>(DrawOf(state));
    state = Step(state);
    const auto high = static_cast<std::uint32_t>(DrawOf(state));
    key = (high << 16) | low;
  }
  return key;
}

std::vector<std::string> CandidateNonces(std::uint32_t key) {
  std::vector<std::string> nonces;
  // Seeds that differ in bit 31 alone draw alike: their nonce is counted once.
  for (std::uint32_t seed : SeedsBehindKey(key)) {
    const std::string nonce = NonceFromSeed(seed);
    if (std::find(nonces.begin(), nonces.end(), nonce) == nonces.end()) nonces.push_back(nonce);
  }
  return nonces;
}

}  // namespace qv::sim
