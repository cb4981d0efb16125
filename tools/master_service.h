// MasterService: qvmaster without its socket. It takes every datagram that reaches the master's
// port, answers a master request with what the folder publishes (the list file as a '1' packet,
// every other file as a 'C' transfer), scrambled with the requester's nonce, and refuses anything
// else with a counted reason. An address is answered at most once per cooldown, so a forged
// sender cannot turn the master into an amplifier. Refusals are logged bounded (RefusalLog).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "refusal_log.h"
#include "sim/sim_master.h"

namespace qv::tools {

// A master request is `QVMASTER "<nonce>" <letter>` and its NUL: 29 bytes at most. Anything much
// longer is not one and is refused before it is parsed.
constexpr std::size_t kLongestMasterRequest = 64;

struct MasterSettings {
  std::string folder = "qvmaster";
  long cooldownMs = 1000;
  long refusalLines = 20;  // per 10 s; 0: every one
};

struct MasterCounts {
  long answered = 0;
  long oversized = 0;
  long malformed = 0;
  long letter = 0;
  long tooSoon = 0;
};

class MasterService {
 public:
  using Sender = std::function<void(const sockaddr_in& to, const std::string& datagram)>;
  using Logger = std::function<void(const std::string& line)>;
  MasterService(MasterSettings settings, Sender send, Logger log);

  void Datagram(const sockaddr_in& from, const std::uint8_t* bytes, std::size_t length, std::int64_t nowMs);
  // Reports refusals not shown in a window that is over.
  void Tick(std::int64_t nowMs) { refusals_.Roll(nowMs); }
  const MasterCounts& Counts() const { return counts_; }
  // The last log line: the unshown refusals first, then answers and every refusal by reason.
  std::string Stop(std::int64_t nowMs);

 private:
  void Answer(const sockaddr_in& from, const std::string& peer, const std::string& nonce);

  MasterSettings settings_;
  Sender send_;
  Logger log_;
  RefusalLog refusals_;
  MasterCounts counts_;
  qv::sim::SimMaster master_;
  std::uint32_t nextId_ = 1;
  std::map<std::string, std::int64_t> lastAnswer_;  // by peer address and port
};

}  // namespace qv::tools
