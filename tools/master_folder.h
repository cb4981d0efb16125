// MasterFolder: what qvmaster's folder publishes, read and packed once. The list file's text and,
// for every other published file, its stored bytes (zlib-compressed when that is smaller) and
// their digest are kept between answers; Refresh looks at the folder's names, sizes and change
// times and reads and compresses again only the files that changed, so an operator still
// publishes by dropping a file in, without a restart, while an answer costs no reading or
// compressing. Packets are cut from the kept bytes for each requester's nonce.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv::tools {

struct PublishedFile {
  std::string name;            // as the client receives it, '\' between folder and file
  std::uint32_t unpacked = 0;  // the file's own size
  bool compressed = false;
  std::string stored;  // the bytes sent: the file, or its zlib stream
  std::uint8_t digest[16] = {};
  // What the folder showed of it when it was read.
  off_t size = 0;
  std::int64_t changedNs = 0;
};

class MasterFolder {
 public:
  using Logger = std::function<void(const std::string& line)>;
  MasterFolder(std::string folder, Logger log) : folder_(std::move(folder)), log_(std::move(log)) {}

  // Looks at the folder again (at most once per rescanMs), rereading what changed.
  void Refresh(std::int64_t nowMs, std::int64_t rescanMs = 1000);
  // The list text, when the folder holds one that fits a packet.
  bool HasList() const { return hasList_; }
  const std::string& List() const { return list_; }
  const std::vector<PublishedFile>& Files() const { return files_; }
  // The bytes of one whole answer: the list packet and every transfer's header and blocks.
  std::uint64_t AnswerBytes() const { return answerBytes_; }
  // Files read and packed since the start (a file that changed counts again).
  long Reads() const { return reads_; }

 private:
  struct Seen {
    off_t size = 0;
    std::int64_t changedNs = 0;
  };
  void Scan(const std::string& dir, const std::string& prefix, int depth, std::map<std::string, Seen>& out);
  bool Pack(const std::string& path, const std::string& name, const Seen& seen, PublishedFile& out);

  std::string folder_;
  Logger log_;
  bool scanned_ = false;
  std::int64_t lastScan_ = 0;
  bool hasList_ = false;
  std::string list_;
  Seen listSeen_{-1, -1};
  std::vector<PublishedFile> files_;
  std::map<std::string, Seen> skipped_;  // too large, as last seen: told once per change
  std::uint64_t answerBytes_ = 0;
  long reads_ = 0;
};

}  // namespace qv::tools
