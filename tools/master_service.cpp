#include "master_service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "udp_endpoint.h"

namespace qv::tools {

namespace {

// The addresses remembered at once; beyond it the longest silent are forgotten first.
constexpr std::size_t kRememberedAddresses = 65536;
constexpr double kHourMs = 3600000.0;

}  // namespace

MasterService::MasterService(MasterSettings settings, Sender send, Logger log)
    : settings_(std::move(settings)),
      send_(std::move(send)),
      log_(std::move(log)),
      refusals_(log_, settings_.refusalLines, 10000),
      folder_(settings_.folder, log_),
      total_(static_cast<double>(settings_.totalBytes)) {}

MasterService::Address& MasterService::Remember(std::uint32_t address, std::int64_t nowMs) {
  if (addresses_.size() >= kRememberedAddresses && addresses_.find(address) == addresses_.end()) {
    const std::int64_t window = std::int64_t{settings_.rememberSeconds} * 1000;
    for (auto it = addresses_.begin(); it != addresses_.end();)
      it = nowMs - it->second.lastRequest >= window ? addresses_.erase(it) : std::next(it);
    if (addresses_.size() >= kRememberedAddresses) {
      // Still full within the window: the quarter that has been silent longest goes.
      std::vector<std::pair<std::int64_t, std::uint32_t>> byAge;
      byAge.reserve(addresses_.size());
      for (const auto& [key, a] : addresses_) byAge.emplace_back(a.lastRequest, key);
      const auto cut = byAge.begin() + static_cast<std::ptrdiff_t>(byAge.size() / 4);
      std::nth_element(byAge.begin(), cut, byAge.end());
      for (auto it = byAge.begin(); it != cut; ++it) addresses_.erase(it->second);
    }
  }
  Address& a = addresses_[address];
  a = Address{};
  a.lastRequest = nowMs;
  a.budget = static_cast<double>(settings_.addressBytes);
  a.budgetAt = nowMs;
  return a;
}

void MasterService::Datagram(const sockaddr_in& from, const std::uint8_t* bytes, std::size_t length,
                             std::int64_t nowMs) {
  const std::string peer = PeerText(from);
  if (length > kLongestMasterRequest) {
    ++counts_.oversized;
    refusals_.Refused("refused " + std::to_string(length) + " bytes from " + peer + ": oversized", nowMs);
    return;
  }
  if (!master_.Receive(AddressText(from), ntohs(from.sin_port), std::vector<std::uint8_t>(bytes, bytes + length))) {
    ++counts_.malformed;
    refusals_.Refused("refused " + std::to_string(length) + " bytes from " + peer + ": not a master request", nowMs);
    return;
  }
  const qv::sim::MasterRequest request = master_.requests.back();
  master_.requests.clear();  // a long-running master keeps no record of every request
  if (request.letter != 'C') {
    ++counts_.letter;
    refusals_.Refused("refused request from " + peer + ": unknown letter", nowMs);
    return;
  }

  const std::int64_t window = std::int64_t{settings_.rememberSeconds} * 1000;
  const auto known = addresses_.find(from.sin_addr.s_addr);
  if (known == addresses_.end() || nowMs - known->second.lastRequest >= window) {
    Remember(from.sin_addr.s_addr, nowMs);
    ++counts_.held;
    refusals_.Refused("held the first request from " + peer +
                          ": its address is answered from its next request within " +
                          std::to_string(settings_.rememberSeconds) + " s",
                      nowMs);
    return;
  }
  Address& a = known->second;
  a.lastRequest = nowMs;
  if (a.lastAnswer >= 0 && nowMs - a.lastAnswer < settings_.cooldownMs) {
    ++counts_.tooSoon;
    refusals_.Refused(
        "refused request from " + peer + ": answered less than " + std::to_string(settings_.cooldownMs) + " ms ago",
        nowMs);
    return;
  }

  folder_.Refresh(nowMs);
  const auto need = static_cast<double>(folder_.AnswerBytes());
  const auto addressBytes = static_cast<double>(settings_.addressBytes);
  a.budget = std::min(addressBytes, a.budget + static_cast<double>(nowMs - a.budgetAt) * addressBytes / kHourMs);
  a.budgetAt = nowMs;
  // An answer goes when what is left covers it, or when the whole budget is unspent (a larger
  // answer then leaves a debt that refills at the budget's pace).
  if (std::min(need, addressBytes) > a.budget) {
    ++counts_.addressBudget;
    refusals_.Refused("refused request from " + peer + ": an answer of " + std::to_string(folder_.AnswerBytes()) +
                          " bytes is over what its address may still be sent this hour (" +
                          std::to_string(static_cast<long long>(a.budget)) + " bytes)",
                      nowMs);
    return;
  }
  const auto totalBytes = static_cast<double>(settings_.totalBytes);
  total_ = std::min(totalBytes, total_ + static_cast<double>(nowMs - totalAt_) * totalBytes / 1000.0);
  totalAt_ = nowMs;
  if (std::min(need, totalBytes) > total_) {
    ++counts_.totalBudget;
    refusals_.Refused("refused request from " + peer + ": an answer of " + std::to_string(folder_.AnswerBytes()) +
                          " bytes is over what the master may still send this second",
                      nowMs);
    return;
  }
  a.budget -= need;
  total_ -= need;
  a.lastAnswer = nowMs;
  Answer(from, peer, request.nonce);
}

void MasterService::Answer(const sockaddr_in& from, const std::string& peer, const std::string& nonce) {
  // The nonce stays the requester's own: it is used to scramble, never shown.
  master_.SetNonce(nonce);
  ++counts_.answered;
  if (folder_.HasList()) {
    send_(from, master_.ListPacket(folder_.List()));
    log_("sent " + peer + " the master list, " + std::to_string(folder_.List().size()) + " bytes");
  }
  constexpr std::size_t kBlock = 1024;
  for (const PublishedFile& file : folder_.Files()) {
    const std::uint32_t id = nextId_;
    nextId_ = nextId_ == 0xFFFFFFFFu ? 1 : nextId_ + 1;
    send_(from, master_.HeaderPacket(id, file.unpacked, static_cast<std::uint32_t>(file.stored.size()), file.digest,
                                     file.name));
    std::uint32_t blocks = 0;
    for (std::size_t offset = 0; offset < file.stored.size(); offset += kBlock, ++blocks)
      send_(from, master_.BlockPacket(id, blocks, file.stored.substr(offset, kBlock)));
    log_("sent " + peer + " transfer " + std::to_string(id) + " " + file.name + ", " + std::to_string(file.unpacked) +
         " bytes" + (file.compressed ? " compressed" : " stored") + " in " + std::to_string(blocks) + " blocks");
  }
  if (!folder_.HasList() && folder_.Files().empty()) log_("request from " + peer + ": the folder publishes nothing");
}

std::string MasterService::Stop(std::int64_t nowMs) {
  refusals_.Roll(nowMs, true);
  const MasterCounts& c = counts_;
  return "stopped: answered " + std::to_string(c.answered) + ", first requests held " + std::to_string(c.held) +
         "; refused oversized " + std::to_string(c.oversized) + ", malformed " + std::to_string(c.malformed) +
         ", unknown letter " + std::to_string(c.letter) + ", too soon " + std::to_string(c.tooSoon) +
         ", over an address's budget " + std::to_string(c.addressBudget) + ", over the total budget " +
         std::to_string(c.totalBudget);
}

}  // namespace qv::tools
