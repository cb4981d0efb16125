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

// Frames.
inline constexpr std::size_t kMaxMessage = 1100;      // longest message a frame carries
inline constexpr std::size_t kFrameBuffer = 1200;
inline constexpr std::size_t kPlainHeader = 8;        // "QV_" 'P' key
inline constexpr std::size_t kAuthorizedHeader = 10;  // "QV_" 'E' check length
inline constexpr std::size_t kAuthorizedBodyHeader = 6;  // check (4) and length (2) after the kind

// One step of the check value over a plain byte at index i.
constexpr std::uint32_t FrameCheckStep(std::uint32_t running, std::uint8_t plain, std::uint32_t i) {
  const auto signedByte = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(plain)));
  return running + (signedByte + kFrameCheckAddend) * kFrameCheckMultiplier + i;
}

}  // namespace qv
