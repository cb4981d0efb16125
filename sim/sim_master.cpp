#include "sim/sim_master.h"

#include <zlib.h>

#include <cstdio>

#include "support/seeded_md5.h"

namespace qv::sim {

namespace {

constexpr std::size_t kBlock = 1024;

// Writes the high byte first, so 1024 goes out as 00 00 04 00.
void PutU32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

bool SimMaster::Receive(const std::string& address, int port, const std::vector<std::uint8_t>& bytes) {
  // QVMASTER "<nonce>" <letter> NUL; the nonce is 8 to 15 characters without a double quote.
  const std::string text(bytes.begin(), bytes.end());
  const std::string head = "QVMASTER \"";
  const std::size_t close = text.find('"', head.size());
  // The size is tied to the closing quote, so exactly a space, the letter and a NUL may follow the
  // nonce. With the nonce ABCDEFGH the quote is at 10 + 8 = 18 and the size must be 22. That
  // equality also keeps the reads after the quote inside the text.
  if (text.size() < head.size() + 4 || text.compare(0, head.size(), head) != 0 || close == std::string::npos ||
      close + 4 != text.size() || text[close + 1] != ' ' || text.back() != '\0') {
    ++rejected;
    return false;
  }
  MasterRequest request;
  request.address = address;
  request.port = port;
  request.nonce = text.substr(head.size(), close - head.size());
  request.letter = text[close + 2];
  if (request.nonce.size() < 8 || request.nonce.size() > 15) {
    ++rejected;
    return false;
  }
  // Replaced only after both checks, so a rejected datagram leaves the earlier nonce in use.
  nonce_ = request.nonce;
  requests.push_back(request);
  return true;
}

std::string SimMaster::ListPacket(const std::string& listText) const {
  std::string body = listText;
  // XOR undoes itself, so the same pass with the same nonce restores the text.
  if (!nonce_.empty())
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ nonce_[i % nonce_.size()]);
  return std::string(kPrefix) + '1' + body;
}

std::string SimMaster::StoredBytes(const Transfer& transfer) {
  if (!transfer.compressed) return transfer.content;
  // compress takes the buffer's size in capacity and leaves the stream's real length there, which
  // the resize below needs to cut off the unused zeros.
  uLongf capacity = compressBound(static_cast<uLong>(transfer.content.size()));
  std::string stored(capacity, '\0');
  compress(reinterpret_cast<Bytef*>(stored.data()), &capacity, reinterpret_cast<const Bytef*>(transfer.content.data()),
           static_cast<uLong>(transfer.content.size()));
  stored.resize(capacity);
  return stored;
}

std::string SimMaster::HeaderPacket(std::uint32_t id, std::uint32_t unpackedSize, std::uint32_t storedSize,
                                    const std::uint8_t digest[16], const std::string& name) const {
  std::string body;
  PutU32(body, id);
  body += "KRFH";
  PutU32(body, unpackedSize);
  PutU32(body, storedSize);
  body.append(reinterpret_cast<const char*>(digest), 16);
  body += name;
  body += '\0';
  if (!nonce_.empty())
    for (std::size_t i = 4; i < body.size(); ++i)
      body[i] = static_cast<char>(body[i] ^ nonce_[(i + 8) % nonce_.size()]);
  return std::string(kPrefix) + 'C' + body;
}

std::string SimMaster::BlockPacket(std::uint32_t id, std::uint32_t block, const std::string& data) const {
  std::string body;
  PutU32(body, id);
  body += "KRFB";
  PutU32(body, block);
  body += data;
  if (!nonce_.empty())
    for (std::size_t i = 4; i < body.size(); ++i)
      body[i] = static_cast<char>(body[i] ^ nonce_[(i + 8) % nonce_.size()]);
  return std::string(kPrefix) + 'C' + body;
}

std::vector<std::string> SimMaster::TransferPackets(const Transfer& transfer) const {
  const std::string stored = StoredBytes(transfer);
  // The digest covers the stored bytes, so for a compressed transfer it is that of the zlib
  // stream, not of the content. It is taken before any corruption, which is why corruptData makes
  // the blocks disagree with it.
  Md5Digest digest = SeededMD5(stored.data(), static_cast<std::uint32_t>(stored.size()), 0);
  if (transfer.corruptDigest) digest.bytes[0] ^= 0x5A;
  const auto storedSize = static_cast<std::uint32_t>(stored.size());
  const auto unpackedSize = static_cast<std::uint32_t>(transfer.content.size());
  std::vector<std::string> packets;
  packets.push_back(HeaderPacket(transfer.id, transfer.announceUnpacked != 0 ? transfer.announceUnpacked : unpackedSize,
                                 transfer.announceStored != 0 ? transfer.announceStored : storedSize, digest.bytes,
                                 transfer.name));
  std::vector<std::uint32_t> order = transfer.order;
  // 2500 stored bytes give blocks 0, 1 and 2 of 1024, 1024 and 452 bytes; no stored bytes give a
  // header alone.
  if (order.empty())
    for (std::uint32_t b = 0; b * kBlock < stored.size(); ++b) order.push_back(b);
  bool first = true;
  for (const std::uint32_t b : order) {
    const std::size_t offset = std::size_t{b} * kBlock;
    std::string data = offset < stored.size() ? stored.substr(offset, kBlock) : std::string("past the end");
    // Only this copy changes, so a block that the order repeats arrives intact the second time.
    if (first && transfer.corruptData && !data.empty()) data[0] = static_cast<char>(data[0] ^ 0x01);
    first = false;
    packets.push_back(BlockPacket(transfer.id, b, data));
  }
  return packets;
}

std::string SimMaster::MasterLine(int slot, const std::string& host, int port, int requests) {
  return "<p> S " + std::to_string(slot) + " " + host + " " + std::to_string(port) + " " + std::to_string(requests) +
         "\r\n";
}

std::string SimMaster::RecordLine(char kind, char platform, int version, std::uint32_t size, const std::string& digestA,
                                  const std::string& digestB) {
  char hexSize[16];
  // The size is in hexadecimal while the version stays decimal: 2500 is written as 9C4.
  std::snprintf(hexSize, sizeof hexSize, "%X", static_cast<unsigned>(size));
  return std::string("<p> F ") + kind + " " + platform + " " + std::to_string(version) + " " + hexSize + " " + digestA +
         " " + digestB + "\r\n";
}

std::string SimMaster::ModuleRecordLine(char kind, char platform, int version, const std::string& module) {
  const Md5Digest whole = SeededMD5(module.data(), static_cast<std::uint32_t>(module.size()), 0);
  const Md5Digest tail = SeededMD5(module.data() + (module.empty() ? 0 : 1),
                                   static_cast<std::uint32_t>(module.empty() ? 0 : module.size() - 1), 0);
  return RecordLine(kind, platform, version, static_cast<std::uint32_t>(module.size()), Hex(whole.bytes, 16),
                    Hex(tail.bytes, 16));
}

}  // namespace qv::sim
