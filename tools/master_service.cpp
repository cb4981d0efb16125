/*
 * Turns one datagram into either a counted refusal or an answer. Datagram checks size, form,
 * letter and cooldown in that order and stops at the first that fails; a request that passes has
 * its time noted in lastAnswer_ and goes to Answer. Answer gives the nonce to master_ before it
 * builds any packet, then reads the folder afresh and sends the list ahead of the files. Sending
 * and logging go through callbacks and the time comes in as nowMs, so the class needs neither
 * socket nor clock.
 */
#include "master_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "udp_endpoint.h"

namespace qv::tools {

namespace {

// What one answer may carry: the list within one datagram, a file within reason.
constexpr std::size_t kLongestList = 60000;
constexpr std::size_t kLargestFile = 16u << 20;
constexpr const char* kListName = "qvmaster.lst";
constexpr std::size_t kRememberedPeers = 4096;

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A name the client may be handed: letters, digits, '.', '_' and '-', not starting with a dot.
bool PlainName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

struct Published {
  std::string name;  // as the client receives it, '\' between folder and file
  std::string content;
};

// The regular files of the folder and of its direct subfolders, in name order.
void Collect(const std::string& dir, const std::string& prefix, int depth, std::vector<Published>& out,
             const std::function<void(const std::string&)>& log) {
  // A folder that cannot be opened publishes nothing. The names are gathered and the handle closed
  // before the loop, so the recursion holds no directory open, and the sort is needed because
  // readdir gives no set order.
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Also drops "." and "..", which would otherwise lead the recursion back into this folder or
    // its parent.
    if (!PlainName(name)) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // One level only: "b.bin" in the subfolder "a" is published as "a\b.bin", while a folder
      // inside "a" is passed over.
      if (depth == 0) Collect(path, prefix + name + "\\", depth + 1, out, log);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string published = prefix + name;
    // Answer sends the top folder's list itself; a file of that name in a subfolder is an ordinary
    // one.
    if (depth == 0 && name == kListName) continue;
    if (published.size() > 255 || static_cast<std::size_t>(st.st_size) > kLargestFile) {
      log("skipped " + published + ": name or size too large to publish");
      continue;
    }
    Published file;
    file.name = published;
    if (ReadFile(path, file.content)) out.push_back(std::move(file));
  }
}

}  // namespace

// refusals_ is built from the members, as the parameters have been moved from by then; this relies
// on settings_ and log_ being declared before it.
MasterService::MasterService(MasterSettings settings, Sender send, Logger log)
    : settings_(std::move(settings)),
      send_(std::move(send)),
      log_(std::move(log)),
      refusals_(log_, settings_.refusalLines, 10000) {}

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
  // A copy, since the clear below destroys the stored request.
  const qv::sim::MasterRequest request = master_.requests.back();
  master_.requests.clear();  // a long-running master keeps no record of every request
  if (request.letter != 'C') {
    ++counts_.letter;
    refusals_.Refused("refused request from " + peer + ": unknown letter", nowMs);
    return;
  }
  const auto last = lastAnswer_.find(peer);
  // With a cooldown of 1000, a peer answered at 5000 is refused at 5999 and answered again at
  // 6000. A refusal leaves the stored time alone, so asking too often does not lengthen the wait.
  if (last != lastAnswer_.end() && nowMs - last->second < settings_.cooldownMs) {
    ++counts_.tooSoon;
    refusals_.Refused(
        "refused request from " + peer + ": answered less than " + std::to_string(settings_.cooldownMs) + " ms ago",
        nowMs);
    return;
  }
  if (lastAnswer_.size() >= kRememberedPeers) {
    // An entry whose cooldown is over can no longer refuse anything, so dropping it changes no
    // decision.
    for (auto it = lastAnswer_.begin(); it != lastAnswer_.end();)
      it = nowMs - it->second >= settings_.cooldownMs ? lastAnswer_.erase(it) : std::next(it);
  }
  lastAnswer_[peer] = nowMs;
  Answer(from, peer, request.nonce);
}

void MasterService::Answer(const sockaddr_in& from, const std::string& peer, const std::string& nonce) {
  // The nonce stays the requester's own: it is used to scramble, never shown.
  master_.SetNonce(nonce);
  ++counts_.answered;
  std::string list;
  const bool haveList = ReadFile(settings_.folder + "/" + kListName, list);
  if (haveList && list.size() <= kLongestList) {
    send_(from, master_.ListPacket(list));
    log_("sent " + peer + " the master list, " + std::to_string(list.size()) + " bytes");
  } else if (haveList) {
    log_("master list of " + std::to_string(list.size()) + " bytes is too large for one packet; not sent");
  }
  std::vector<Published> files;
  Collect(settings_.folder, "", 0, files, log_);
  for (const Published& file : files) {
    qv::sim::SimMaster::Transfer transfer;
    transfer.id = nextId_;
    // Wraps to 1, so 0 is never used as an id.
    nextId_ = nextId_ == 0xFFFFFFFFu ? 1 : nextId_ + 1;
    transfer.name = file.name;
    transfer.content = file.content;
    transfer.compressed = true;
    // A tie counts as no gain, so an empty file goes out stored: any size is at least 0.
    if (qv::sim::SimMaster::StoredBytes(transfer).size() >= file.content.size()) transfer.compressed = false;
    const std::vector<std::string> packets = master_.TransferPackets(transfer);
    for (const std::string& packet : packets) send_(from, packet);
    // The header packet is not a block, hence the packet count less one.
    log_("sent " + peer + " transfer " + std::to_string(transfer.id) + " " + file.name + ", " +
         std::to_string(file.content.size()) + " bytes" + (transfer.compressed ? " compressed" : " stored") + " in " +
         std::to_string(packets.size() - 1) + " blocks");
  }
  if (!haveList && files.empty()) log_("request from " + peer + ": the folder publishes nothing");
}

std::string MasterService::Stop(std::int64_t nowMs) {
  refusals_.Roll(nowMs, true);
  const MasterCounts& c = counts_;
  return "stopped: answered " + std::to_string(c.answered) + "; refused oversized " + std::to_string(c.oversized) +
         ", malformed " + std::to_string(c.malformed) + ", unknown letter " + std::to_string(c.letter) +
         ", too soon " + std::to_string(c.tooSoon);
}

}  // namespace qv::tools
