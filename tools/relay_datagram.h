// The relay datagram between the game's dedicated server (the relay) and qvserver: a 12-byte
// header naming one player of the game server (its slot and the address the game server sees),
// then, for a frame, the frame's bytes. Parsing takes any bytes and either fills the datagram or
// names why it is not one; building refuses a payload that would not fit one UDP datagram.
// No sockets here, so the intake can be driven by tests and fuzz targets alone.
//
//   offset size  field
//   0      4     magic "QVR1"
//   4      1     kind: 'F' frame, 'J' player joined its slot, 'L' player left its slot,
//                'P' the slot is held by the player (the relay's periodic re-announcement)
//   5      1     slot, 0..63
//   6      4     the player's IPv4 address, network byte order
//   10     2     the player's UDP port, network byte order
//   12     ...   payload ('F' only)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::tools {

constexpr std::size_t kRelayHeader = 12;
constexpr std::size_t kRelaySlots = 64;
// The largest UDP payload over IPv4, and so the largest relay datagram.
constexpr std::size_t kRelayLongestDatagram = 65507;
constexpr std::size_t kRelayLongestPayload = kRelayLongestDatagram - kRelayHeader;

// One player as the game server knows it.
struct RelayPlayer {
  std::uint8_t slot = 0;
  std::uint32_t address = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  std::uint16_t port = 0;

  bool operator==(const RelayPlayer& o) const { return slot == o.slot && address == o.address && port == o.port; }
  bool operator!=(const RelayPlayer& o) const { return !(*this == o); }
};

struct RelayDatagram {
  char kind = 0;  // 'F', 'J', 'L' or 'P'
  RelayPlayer player;
  const std::uint8_t* payload = nullptr;  // into the parsed bytes
  std::size_t payloadLength = 0;
};

enum class RelayRefusal {
  kNone,
  kShort,    // below the header
  kMagic,    // not "QVR1"
  kKind,     // not 'F', 'J', 'L' or 'P'
  kSlot,     // above 63
  kPayload,  // 'J', 'L' or 'P' with a payload, or 'F' without one
};
constexpr int kRelayRefusals = 6;

// The reason as the logs and summaries name it ("short", "bad magic", ...).
const char* RelayRefusalText(RelayRefusal refusal);

// Reads one datagram of length bytes; kNone when it is a relay datagram (out filled).
RelayRefusal ParseRelayDatagram(const std::uint8_t* bytes, std::size_t length, RelayDatagram& out);

// The datagram of kind for player with payload; false (out untouched) for an unknown kind, a slot
// above 63, a payload where the kind takes none or none where it needs one, or a payload above
// kRelayLongestPayload.
bool BuildRelayDatagram(char kind, const RelayPlayer& player, const std::string& payload, std::string& out);

// "slot 3 127.0.0.1:27005".
std::string RelayPlayerText(const RelayPlayer& player);

}  // namespace qv::tools
