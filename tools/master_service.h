// MasterService: qvmaster without its socket. It takes every datagram that reaches the master's
// port, answers a master request with what the folder publishes (the list file as a '1' packet,
// every other file as a 'C' transfer, MasterFolder keeping them packed between answers),
// scrambled with the requester's nonce, and refuses anything else with a counted reason.
//
// A sender's address cannot be told from a forged one, and a client never acknowledges what a
// master sends, so the master bounds what any address can draw from it:
//   - an address (whatever its port) that has not asked within rememberSeconds is sent nothing
//     for its request; the request is only remembered, and the next one from that address within
//     that time is answered in full. A forged sender thus gets nothing for one datagram, and a
//     genuine client, which asks every 30 minutes, gets its answer from its second request on;
//   - answers to one address are at least cooldownMs apart and draw on a byte budget of the
//     address (addressBytes an hour) and on one of all addresses together (totalBytes a second);
//     an answer that does not fit what is left is refused (one larger than a whole budget goes
//     when that budget is unspent, and leaves a debt).
// Refusals, held first requests included, are logged bounded (RefusalLog).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "master_folder.h"
#include "refusal_log.h"
#include "sim/sim_master.h"

namespace qv::tools {

// A master request is `QVMASTER "<nonce>" <letter>` and its NUL: 29 bytes at most. Anything much
// longer is not one and is refused before it is parsed.
constexpr std::size_t kLongestMasterRequest = 64;

struct MasterSettings {
  std::string folder = "qvmaster";
  long cooldownMs = 60000;        // between two answers to one address
  long rememberSeconds = 10800;   // how long an address's last request is remembered
  long addressBytes = 16L << 20;  // what one address may be sent in an hour
  long totalBytes = 4L << 20;     // what all addresses together may be sent in a second
  long refusalLines = 20;         // per 10 s; 0: every one
};

struct MasterCounts {
  long answered = 0;
  long held = 0;  // first requests of an address: remembered, not answered
  long oversized = 0;
  long malformed = 0;
  long letter = 0;
  long tooSoon = 0;
  long addressBudget = 0;
  long totalBudget = 0;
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
  std::size_t RememberedAddresses() const { return addresses_.size(); }
  // The last log line: the unshown refusals first, then answers and every refusal by reason.
  std::string Stop(std::int64_t nowMs);

 private:
  struct Address {
    std::int64_t lastRequest = 0;
    std::int64_t lastAnswer = -1;  // none yet
    double budget = 0;             // bytes it may still be sent
    std::int64_t budgetAt = 0;
  };
  Address& Remember(std::uint32_t address, std::int64_t nowMs);
  void Answer(const sockaddr_in& from, const std::string& peer, const std::string& nonce);

  MasterSettings settings_;
  Sender send_;
  Logger log_;
  RefusalLog refusals_;
  MasterCounts counts_;
  MasterFolder folder_;
  qv::sim::SimMaster master_;
  std::uint32_t nextId_ = 1;
  std::unordered_map<std::uint32_t, Address> addresses_;  // by IPv4 address, in network order
  double total_ = 0;                                      // bytes all addresses may still be sent
  std::int64_t totalAt_ = 0;
};

}  // namespace qv::tools
