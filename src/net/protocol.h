// Numbers of the protocol that the client, the servers, the masters and the remote-log receiver
// share. Changing one breaks every peer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

inline constexpr std::int32_t kClientVersion = 1034;  // shown as 1.034
inline constexpr char kPlatformLetter = 'w';

// Check value of authorized ('E') frames: running = running + (int8 byte + addend) * multiplier + i.
inline constexpr std::uint32_t kFrameCheckSeed = 0x7A3C91E5u;
inline constexpr std::uint32_t kFrameCheckAddend = 0x29u;
inline constexpr std::uint32_t kFrameCheckMultiplier = 0x0001003Fu;

inline constexpr std::uint32_t kPlayerGuidSeed = 0x61C88647u;
inline constexpr std::uint32_t kRegisteredNameSeed = 0x5E6A2C4Bu;
inline constexpr std::uint32_t kRemoteLogSeed = 0x3D91F0A7u;

// Incoming packets (the queued copy): three prefix bytes the game routes by, the kind byte, then
// the kind's body.
inline constexpr std::size_t kPacketPrefixSize = 3;
// 'P' body: the PacketKey (little-endian), then the opcode message.
inline constexpr std::size_t kPlainBodyHeaderSize = 4;
// 'E' body: check value (4) and payload length (2), then the scrambled opcode message.
inline constexpr std::size_t kAuthorizedBodyHeaderSize = 6;

// Outgoing frames.
inline constexpr char kFrameTag[] = "QV_";  // bytes 0-2 of every frame
inline constexpr std::size_t kFrameTagSize = sizeof kFrameTag - 1;
inline constexpr std::size_t kMaxMessage = 1100;  // longest message a frame carries
inline constexpr std::size_t kFrameBuffer = 1200;
inline constexpr std::size_t kPlainFrameHeaderSize = 8;        // "QV_" 'P' key
inline constexpr std::size_t kAuthorizedFrameHeaderSize = 10;  // "QV_" 'E' check length
static_assert(kPlainFrameHeaderSize == kFrameTagSize + 1 + kPlainBodyHeaderSize);
static_assert(kAuthorizedFrameHeaderSize == kFrameTagSize + 1 + kAuthorizedBodyHeaderSize);
static_assert(kAuthorizedFrameHeaderSize + kMaxMessage <= kFrameBuffer);

// The key reply: 'J', the PacketKey little-endian, the PlayerGuid (32 characters), NUL.
inline constexpr std::uint8_t kKeyReplyOpcode = 'J';
inline constexpr std::size_t kKeyReplyFixedSize = 6;  // opcode, key and NUL
inline constexpr std::size_t kPlayerGuidLength = 32;
inline constexpr std::size_t kKeyReplyMaxSize = kKeyReplyFixedSize + kPlayerGuidLength;

// One step of the check value over a plain byte at index i.
constexpr std::uint32_t FrameCheckStep(std::uint32_t running, std::uint8_t plain, std::uint32_t i) {
  const auto signedByte = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(plain)));
  return running + (signedByte + kFrameCheckAddend) * kFrameCheckMultiplier + i;
}

}  // namespace qv
