// SimMaster: a master server's side of the protocol, written from the packet layouts alone (it
// shares only the MD5 digest and zlib with the client). It reads the client's master requests
// `QVMASTER "<nonce>" <letter>` (with their NUL), learning the MasterNonce from them, and builds
// the packets a master sends back through the game: kind '1' master lists, scrambled with the
// nonce, and kind 'C' file transfers — a "KRFH" header and "KRFB" blocks of up to 1024 bytes,
// the id in clear and the rest scrambled from byte 4 with the nonce offset by 8. A transfer may
// be sent stored or compressed, its blocks in any order, repeated, left out or corrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::sim {

struct MasterRequest {
  std::string address;
  int port = 0;
  std::string nonce;
  char letter = 0;
};

class SimMaster {
 public:
  // Every frame a master sends starts with these three bytes and its kind.
  static constexpr char kPrefix[] = "QV_";

  // A datagram the game sent for the client. True when it is a well-formed master request (it
  // is then kept in requests and its nonce learned); everything else is counted in rejected.
  bool Receive(const std::string& address, int port, const std::vector<std::uint8_t>& bytes);
  std::vector<MasterRequest> requests;
  int rejected = 0;

  const std::string& Nonce() const { return nonce_; }
  void SetNonce(const std::string& nonce) { nonce_ = nonce; }

  // A '1' packet carrying the text of a master list.
  std::string ListPacket(const std::string& listText) const;

  // A master file transfer, described before it is cut into packets.
  struct Transfer {
    std::uint32_t id = 1;
    std::string name;
    std::string content;      // the file as it will be stored
    bool compressed = false;  // send zlib-compressed (unpacked size != stored size)
    // Block numbers in the order sent; empty: every block once, in order. Repeats and gaps are
    // allowed, and numbers past the end.
    std::vector<std::uint32_t> order;
    // Announced sizes in place of the real ones (0: the real one).
    std::uint32_t announceUnpacked = 0;
    std::uint32_t announceStored = 0;
    bool corruptDigest = false;  // announce a digest that does not match
    bool corruptData = false;    // flip a byte of the first block sent
  };
  // The stored bytes of a transfer: the content, or its zlib stream when compressed.
  static std::string StoredBytes(const Transfer& transfer);
  // The header and then the blocks, as packets to hand to cb as QV_CB_PACKET.
  std::vector<std::string> TransferPackets(const Transfer& transfer) const;
  std::string HeaderPacket(std::uint32_t id, std::uint32_t unpackedSize, std::uint32_t storedSize,
                           const std::uint8_t digest[16], const std::string& name) const;
  std::string BlockPacket(std::uint32_t id, std::uint32_t block, const std::string& data) const;

  // Master list texts: a master line and a module record line in the list file's format.
  static std::string MasterLine(int slot, const std::string& host, int port, int requests);
  static std::string RecordLine(char kind, char platform, int version, std::uint32_t size, const std::string& digestA,
                                const std::string& digestB);
  // The record line of a module's bytes: its size and both digests (whole, and without the first byte).
  static std::string ModuleRecordLine(char kind, char platform, int version, const std::string& module);

 private:
  std::string nonce_;
};

}  // namespace qv::sim
