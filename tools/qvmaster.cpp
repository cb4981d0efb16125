// qvmaster: the reference master server as a program. It listens for the clients' master requests
// on UDP and answers each with what its folder publishes, scrambled with the requester's nonce:
//
//   - the file "qvmaster.lst" (master lines and module records), as a '1' master list packet;
//   - every other file, as a 'C' transfer (header and blocks, zlib-compressed when that is
//     smaller). A file in a subfolder goes by "sub\name", so "htm/wa000008.htm" reaches the
//     client's htm folder as the container of agent version 8.
//
// The folder is read anew for every answer: an operator publishes a version by dropping its
// container there and adding its record to the list, without a restart.
//
//   qvmaster [--bind ADDRESS] [--port N] [--folder DIR] [--cooldown-ms N] [--seconds N]
//
// It binds 127.0.0.1:24305 by default; --port 0 takes a free port, shown in the first log line.
// Datagrams that are not master requests are refused with a counted reason and never answered,
// and an address is answered at most once per cooldown (1000 ms by default), so a forged sender
// cannot turn the master into an amplifier. Every event is one line on standard output; the last
// line, when it stops (SIGINT, SIGTERM, or after --seconds), sums up the answers and refusals.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/sim_master.h"
#include "udp_endpoint.h"

namespace {

// A master request is `QVMASTER "<nonce>" <letter>` and its NUL: 29 bytes at most. Anything
// much longer is not one and is refused before it is parsed.
constexpr std::size_t kLongestRequest = 64;
constexpr std::size_t kDatagram = 65536;
// What one answer may carry: the list within one datagram, a file within reason.
constexpr std::size_t kLongestList = 60000;
constexpr std::size_t kLargestFile = 16u << 20;
constexpr const char* kListName = "qvmaster.lst";

using Clock = std::chrono::steady_clock;

struct Options {
  std::string bind = "127.0.0.1";
  int port = 24305;
  std::string folder = "qvmaster";
  long cooldownMs = 1000;
  long seconds = 0;  // 0: until a signal
};

struct Counts {
  long answered = 0;
  long oversized = 0;
  long malformed = 0;
  long letter = 0;
  long tooSoon = 0;
};

void Log(const std::string& line) { qv::tools::LogLine("qvmaster", line); }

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
void Collect(const std::string& dir, const std::string& prefix, int depth, std::vector<Published>& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!PlainName(name)) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth == 0) Collect(path, prefix + name + "\\", depth + 1, out);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string published = prefix + name;
    if (depth == 0 && name == kListName) continue;
    if (published.size() > 255 || static_cast<std::size_t>(st.st_size) > kLargestFile) {
      Log("skipped " + published + ": name or size too large to publish");
      continue;
    }
    Published file;
    file.name = published;
    if (ReadFile(path, file.content)) out.push_back(std::move(file));
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: qvmaster [--bind ADDRESS] [--port N] [--folder DIR] [--cooldown-ms N] [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long v = 0;
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (a == "--bind") {
      o.bind = value;
    } else if (a == "--folder") {
      o.folder = value;
    } else if (a == "--port" && qv::tools::ParseBoundedNumber(value, 0, 65535, v)) {
      o.port = static_cast<int>(v);
    } else if (a == "--cooldown-ms" && qv::tools::ParseBoundedNumber(value, 0, 86400000, v)) {
      o.cooldownMs = v;
    } else if (a == "--seconds" && qv::tools::ParseBoundedNumber(value, 0, 31536000, v)) {
      o.seconds = v;
    } else {
      return Usage();
    }
  }

  qv::tools::UdpEndpoint endpoint("qvmaster");
  if (const int status = endpoint.Open(o.bind, o.port); status != 0) return status;
  const sockaddr_in& here = endpoint.Here();
  qv::tools::InstallStopSignals();

  Log("listening on " + qv::tools::PeerText(here) + ", publishing folder " + o.folder);

  qv::sim::SimMaster master;
  Counts counts;
  std::uint32_t nextId = 1;
  std::map<std::string, Clock::time_point> lastAnswer;  // by peer address and port
  const Clock::time_point start = Clock::now();
  std::vector<std::uint8_t> buffer(kDatagram);

  while (!qv::tools::StopRequested()) {
    if (o.seconds > 0 && Clock::now() - start >= std::chrono::seconds(o.seconds)) break;
    sockaddr_in from{};
    const ssize_t n = endpoint.Receive(buffer, &from, 200);
    if (n < 0) continue;
    const std::string peer = qv::tools::PeerText(from);
    const auto length = static_cast<std::size_t>(n);
    if (length > kLongestRequest) {
      ++counts.oversized;
      Log("refused " + std::to_string(length) + " bytes from " + peer + ": oversized");
      continue;
    }
    if (!master.Receive(qv::tools::AddressText(from), ntohs(from.sin_port),
                        std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)))) {
      ++counts.malformed;
      Log("refused " + std::to_string(length) + " bytes from " + peer + ": not a master request");
      continue;
    }
    const qv::sim::MasterRequest request = master.requests.back();
    master.requests.clear();  // a long-running master keeps no record of every request
    if (request.letter != 'C') {
      ++counts.letter;
      Log("refused request from " + peer + ": unknown letter");
      continue;
    }
    const Clock::time_point now = Clock::now();
    const auto last = lastAnswer.find(peer);
    if (last != lastAnswer.end() && now - last->second < std::chrono::milliseconds(o.cooldownMs)) {
      ++counts.tooSoon;
      Log("refused request from " + peer + ": answered less than " + std::to_string(o.cooldownMs) + " ms ago");
      continue;
    }
    if (lastAnswer.size() >= 4096) {
      for (auto it = lastAnswer.begin(); it != lastAnswer.end();)
        it = now - it->second >= std::chrono::milliseconds(o.cooldownMs) ? lastAnswer.erase(it) : std::next(it);
    }
    lastAnswer[peer] = now;

    // The nonce stays the requester's own: it is used to scramble, never shown.
    master.SetNonce(request.nonce);
    ++counts.answered;
    std::string list;
    const bool haveList = ReadFile(o.folder + "/" + kListName, list);
    if (haveList && list.size() <= kLongestList) {
      endpoint.Send(from, master.ListPacket(list));
      Log("sent " + peer + " the master list, " + std::to_string(list.size()) + " bytes");
    } else if (haveList) {
      Log("master list of " + std::to_string(list.size()) + " bytes is too large for one packet; not sent");
    }
    std::vector<Published> files;
    Collect(o.folder, "", 0, files);
    for (const Published& file : files) {
      qv::sim::SimMaster::Transfer transfer;
      transfer.id = nextId;
      nextId = nextId == 0xFFFFFFFFu ? 1 : nextId + 1;
      transfer.name = file.name;
      transfer.content = file.content;
      transfer.compressed = true;
      if (qv::sim::SimMaster::StoredBytes(transfer).size() >= file.content.size()) transfer.compressed = false;
      const std::vector<std::string> packets = master.TransferPackets(transfer);
      for (const std::string& packet : packets) endpoint.Send(from, packet);
      Log("sent " + peer + " transfer " + std::to_string(transfer.id) + " " + file.name + ", " +
          std::to_string(file.content.size()) + " bytes" + (transfer.compressed ? " compressed" : " stored") + " in " +
          std::to_string(packets.size() - 1) + " blocks");
    }
    if (!haveList && files.empty()) Log("request from " + peer + ": the folder publishes nothing");
  }

  Log("stopped: answered " + std::to_string(counts.answered) + "; refused oversized " +
      std::to_string(counts.oversized) + ", malformed " + std::to_string(counts.malformed) + ", unknown letter " +
      std::to_string(counts.letter) + ", too soon " + std::to_string(counts.tooSoon));
  return 0;
}
