// SeededMD5: the client's one message digest, RFC 1321 MD5 whose four initial chaining words are
// offset by seed x (m0, m1, m2, m3); seed 0 is plain MD5. HexDigest and HexByte are its two text
// forms, each in one shared buffer that the next call overwrites (game thread only).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

struct Md5Digest {
  std::uint8_t bytes[16];
};

// Multipliers of the seed, shared with every server that checks seeded digests.
inline constexpr std::uint32_t kMd5SeedMultipliers[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};

Md5Digest SeededMD5(const void* data, std::uint32_t length, std::uint32_t seed);

// SeededMD5 of one buffer taken in steps, for buffers too large to digest within one frame:
// Start, Step over the same buffer until it returns true, then Finish. The digest is the one of a
// single SeededMD5 call.
struct SeededMD5Steps {
  std::uint32_t words[4] = {};
  std::uint32_t done = 0;  // bytes of the buffer taken so far (whole 64-byte blocks)

  void Start(std::uint32_t seed);
  // Takes up to maxBytes more of data[length], in whole blocks (at least one when any is left);
  // true when only the tail shorter than a block is left.
  bool Step(const void* data, std::uint32_t length, std::uint32_t maxBytes);
  // REQUIRES: Step has returned true for the same buffer.
  Md5Digest Finish(const void* data, std::uint32_t length) const;
};

// The 16 bytes of a digest as 32 upper-case hexadecimal characters, held by the value itself
// (for texts that show a digest they already have).
struct DigestHex {
  explicit DigestHex(const std::uint8_t* digest);
  char text[33];
};

// 32 upper-case hexadecimal characters and a NUL, in a 33-byte shared buffer.
const char* HexDigest(const void* data, std::uint32_t length, std::uint32_t seed);

// Two upper-case hexadecimal digits and a NUL, in a 3-byte shared buffer.
const char* HexByte(std::uint8_t byte);

// The parsers of the hexadecimal texts that the forms above write, which accept digits of either
// case. HexDigitValue is one digit's value, or -1 for any other character (inline: the module
// container's decoder calls it for every character it reads).
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// count bytes from 2 * count digits, two a byte; false when a character is not a digit (reading
// stops there, so a shorter NUL-ended text is never read past its end).
bool BytesFromHex(const char* text, std::size_t count, std::uint8_t* out);
// A 32-digit text as the 16 bytes of a digest; false as above.
bool DigestFromHex(const char* text, Md5Digest* digest);

}  // namespace qv
