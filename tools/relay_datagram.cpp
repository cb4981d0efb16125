#include "relay_datagram.h"

#include <cstring>

namespace qv::tools {

namespace {
constexpr char kMagic[4] = {'Q', 'V', 'R', '1'};
}  // namespace

const char* RelayRefusalText(RelayRefusal refusal) {
  switch (refusal) {
    case RelayRefusal::kNone:
      return "none";
    case RelayRefusal::kShort:
      return "short";
    case RelayRefusal::kMagic:
      return "bad magic";
    case RelayRefusal::kKind:
      return "unknown kind";
    case RelayRefusal::kSlot:
      return "bad slot";
    case RelayRefusal::kPayload:
      return "bad payload";
  }
  return "unknown";
}

RelayRefusal ParseRelayDatagram(const std::uint8_t* bytes, std::size_t length, RelayDatagram& out) {
  if (length < kRelayHeader) return RelayRefusal::kShort;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return RelayRefusal::kMagic;
  const char kind = static_cast<char>(bytes[4]);
  if (kind != 'F' && kind != 'J' && kind != 'L' && kind != 'P') return RelayRefusal::kKind;
  if (bytes[5] >= kRelaySlots) return RelayRefusal::kSlot;
  const std::size_t payload = length - kRelayHeader;
  if ((kind == 'F') != (payload > 0)) return RelayRefusal::kPayload;
  out.kind = kind;
  out.player.slot = bytes[5];
  out.player.address = static_cast<std::uint32_t>(bytes[6]) << 24 | static_cast<std::uint32_t>(bytes[7]) << 16 |
                       static_cast<std::uint32_t>(bytes[8]) << 8 | bytes[9];
  out.player.port = static_cast<std::uint16_t>(bytes[10] << 8 | bytes[11]);
  out.payload = payload > 0 ? bytes + kRelayHeader : nullptr;
  out.payloadLength = payload;
  return RelayRefusal::kNone;
}

bool BuildRelayDatagram(char kind, const RelayPlayer& player, const std::string& payload, std::string& out) {
  if (kind != 'F' && kind != 'J' && kind != 'L' && kind != 'P') return false;
  if (player.slot >= kRelaySlots || (kind == 'F') != !payload.empty() || payload.size() > kRelayLongestPayload)
    return false;
  std::string d(kMagic, sizeof kMagic);
  d += kind;
  d += static_cast<char>(player.slot);
  for (int shift = 24; shift >= 0; shift -= 8) d += static_cast<char>((player.address >> shift) & 0xFF);
  d += static_cast<char>(player.port >> 8);
  d += static_cast<char>(player.port & 0xFF);
  out = d + payload;
  return true;
}

std::string RelayPlayerText(const RelayPlayer& player) {
  const std::uint32_t a = player.address;
  return "slot " + std::to_string(player.slot) + " " + std::to_string(a >> 24) + "." +
         std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) +
         ":" + std::to_string(player.port);
}

}  // namespace qv::tools
