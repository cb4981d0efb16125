/*
 * Renders raw frame bytes as one printable line and strips colour codes from console text.
 * DescribeFrame picks a form from the tag and the length, undoes the XOR of an 'E' frame with the
 * token, recomputes its check and hands the message bytes to QuoteBytes. Nothing is kept between
 * calls, so they may come in any order.
 */
#include "sim/frame_text.h"

#include <cstdio>
#include <vector>

namespace qv::sim {

namespace {

// The 'E' check value, as the server verifies it over the descrambled message.
constexpr std::uint32_t kCheckSeed = 0x7A3C91E5u;
constexpr std::uint32_t kCheckAddend = 0x29u;
constexpr std::uint32_t kCheckMultiplier = 0x0001003Fu;

constexpr std::size_t kPlainFrameHeaderSize = 8;        // "QV_P" + key
constexpr std::size_t kAuthorizedFrameHeaderSize = 10;  // "QV_E" + check + length

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::uint32_t LoadLE32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint32_t LoadBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string QuoteBytes(const std::uint8_t* bytes, std::size_t length) {
  // Just one NUL goes: the bytes 41 00 00 come out as 'A\0'.
  if (length > 0 && bytes[length - 1] == 0) --length;
  std::string out = "'";
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 0) {
      out += "\\0";
    } else if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  out += "'";
  return out;
}

std::string DescribeFrame(const std::uint8_t* bytes, std::size_t length, const std::string& authToken) {
  // The length is tested before any byte is read. A tagged frame too short for its header falls
  // through to the raw form.
  const bool tagged = length >= 4 && bytes[0] == 'Q' && bytes[1] == 'V' && bytes[2] == '_';
  if (tagged && bytes[3] == 'P' && length >= kPlainFrameHeaderSize) {
    return "QV_P key=" + Hex32(LoadLE32(bytes + 4)) + " message " +
           QuoteBytes(bytes + kPlainFrameHeaderSize, length - kPlainFrameHeaderSize);
  }
  if (tagged && bytes[3] == 'E' && length >= kAuthorizedFrameHeaderSize) {
    // Big-endian, unlike the little-endian key of a 'P' frame.
    const std::uint32_t check = LoadBE32(bytes + 4);
    const std::size_t m = (std::size_t{bytes[8]} << 8) | bytes[9];
    std::string line = "QV_E check=" + Hex32(check) + " length=" + std::to_string(m);
    const std::size_t held = length - kAuthorizedFrameHeaderSize;
    if (m != held) line += " (frame holds " + std::to_string(held) + ")";
    if (authToken.empty()) return line + " (scrambled, no AuthToken known)";
    // The smaller length wins, so an announced length above what the frame holds can't lead the
    // copy past its end.
    const std::size_t n = m < held ? m : held;
    std::vector<std::uint8_t> plain(bytes + kAuthorizedFrameHeaderSize, bytes + kAuthorizedFrameHeaderSize + n);
    std::uint32_t running = kCheckSeed;
    for (std::size_t i = 0; i < n; ++i) {
      // The token repeats over the message; it can't be empty here, which the modulo relies on.
      plain[i] = static_cast<std::uint8_t>(plain[i] ^ static_cast<std::uint8_t>(authToken[i % authToken.size()]));
      // The check runs over descrambled bytes taken as signed: 0xFF counts as -1 and adds 0x28
      // times the multiplier, plus its index, modulo 2^32.
      const auto s = static_cast<std::int32_t>(static_cast<std::int8_t>(plain[i]));
      running += (static_cast<std::uint32_t>(s) + kCheckAddend) * kCheckMultiplier + static_cast<std::uint32_t>(i);
    }
    return line + " message " + QuoteBytes(plain.data(), plain.size()) +
           (running == check ? " (check ok)" : " (CHECK MISMATCH)");
  }
  return "raw " + QuoteBytes(bytes, length) + " (" + std::to_string(length) + " bytes)";
}

std::string StripColors(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '^' at the end or before another sign stays: "^^1a" gives "^a".
    if (text[i] == '^' && i + 1 < text.size() && IsAlnum(text[i + 1])) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace qv::sim
