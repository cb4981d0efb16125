// hostile_peers: what the reference servers give to peers that have not completed an exchange
// with them, and what 64 hostile peers cost qvserver's memory. It starts the built qvmaster and
// qvserver (--direct) on free loopback ports, each with a folder to publish, and
//
//   - sends every kind of request once from an address of its own (127.0.x.y), reading back
//     all that comes within 300 ms: the bytes back over the bytes in for each kind, which must
//     stay within 10 (the servers' rule for an address that has not completed its exchange);
//     the repeat of a master request (which the master answers) and the container request of a
//     greeted session are shown beside them, as what a completed exchange brings;
//   - then lets 64 peers of qvserver, each from an address of its own, open a session, announce
//     an upload of 32 MiB, ask for the container after the hello, and send a chunk, and shows
//     qvserver's resident memory before and after (and its peak).
//
// It prints the figures and exits 1 when a factor passes 10.
//
//   hostile_peers --server PATH --master PATH
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/module_pack.h"
#include "sim/sim_server.h"
#include "testing/loopback_program.h"

namespace {

using Peer = qv::testing::LoopbackPeer;

// The processor time a process has used, user and system, in ms.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long StatusKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string PlainFrame(const std::string& message, std::uint32_t key = 0x5EC2E7A1u) {
  std::string frame = "QV_P";
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((key >> (8 * i)) & 0xFF);
  return frame + message;
}

std::string KeyReply() {
  std::string m = "J";
  for (int i = 0; i < 4; ++i) m += static_cast<char>((0x5EC2E7A1u >> (8 * i)) & 0xFF);
  return m + "0123456789ABCDEF0123456789ABCDEF" + '\0';
}

std::size_t Drain(Peer& peer, int quietMs = 300) {
  std::size_t bytes = 0;
  for (std::string d; peer.Receive(d, quietMs);) bytes += d.size();
  return bytes;
}

std::uint32_t nextAddress = 0x7F000200u;

struct Row {
  std::string server, kind;
  std::size_t in = 0, back = 0;
  bool completed = false;  // shown for comparison: the exchange was completed first
};

// The datagrams sent in order from one fresh address, the last one's answer measured; what
// came back for the earlier ones (sent as setup) is read and left out.
Row Measure(int port, const std::string& server, const std::string& kind, const std::vector<std::string>& setup,
            const std::string& datagram, bool completed = false) {
  Peer peer(port, nextAddress++);
  for (const std::string& d : setup) {
    peer.Send(d);
    Drain(peer, 200);
  }
  peer.Send(datagram);
  Row row{server, kind, datagram.size(), Drain(peer), completed};
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  std::string serverPath, masterPath;
  const char* usage = "usage: hostile_peers --server PATH --master PATH\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--server") == 0) serverPath = argv[i + 1];
    if (std::strcmp(argv[i], "--master") == 0) masterPath = argv[i + 1];
  }
  if (serverPath.empty() || masterPath.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  char pattern[] = "/tmp/hostile-peers-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  mkdir((dir + "/master").c_str(), 0700);
  mkdir((dir + "/master/htm").c_str(), 0700);
  mkdir((dir + "/containers").c_str(), 0700);
  mkdir((dir + "/uploads").c_str(), 0700);
  // The master publishes a list and 200 KB of files, as in a real folder; the server a 4 MiB
  // container for agent 8 and a rule set.
  Write(dir + "/master/qvmaster.lst", "<p> S 2 qvmaster1 24305 0\r\n");
  Write(dir + "/master/htm/wa000008.htm", Noise(200000, 1));
  const std::string container = Noise(4u << 20, 2);
  Write(dir + "/containers/" + qv::sim::ContainerName('A', 8), container);
  Write(dir + "/rules.txt", "1 cl_maxfps in 30 125\n2\n");

  std::vector<Row> rows;
  {
    qv::testing::ProgramProcess master({masterPath, "--port", "0", "--folder", dir + "/master", "--seconds", "120"});
    if (master.Port() == 0) return 1;
    const std::string request = std::string("QVMASTER \"abcdefghij\" C") + '\0';
    rows.push_back(Measure(master.Port(), "qvmaster", "master request 'C'", {}, request));
    rows.push_back(Measure(master.Port(), "qvmaster", "master request, other letter", {},
                           std::string("QVMASTER \"abcdefghij\" L") + '\0'));
    rows.push_back(Measure(master.Port(), "qvmaster", "not a request (29 bytes)", {}, std::string(29, 'x')));
    rows.push_back(Measure(master.Port(), "qvmaster", "oversized (1400 bytes)", {}, std::string(1400, 'x')));
    // One address on 20 ports, 20 requests: the finding's attack.
    {
      std::size_t in = 0, back = 0;
      const std::uint32_t address = nextAddress++;
      std::vector<std::unique_ptr<Peer>> ports;
      for (int i = 0; i < 20; ++i) {
        ports.push_back(std::make_unique<Peer>(master.Port(), address));
        ports.back()->Send(request);
        in += request.size();
      }
      for (auto& p : ports) back += Drain(*p, 100);
      rows.push_back(Row{"qvmaster", "20 requests from 20 ports of one address", in, back, true});
    }
    rows.push_back(Measure(master.Port(), "qvmaster", "the repeat of a request", {request}, request, true));
    // The processor time of an answer: 40 addresses asking twice (the second is answered).
    const double cpuBefore = CpuMs(master.Pid());
    std::size_t answered = 0;
    for (int i = 0; i < 40; ++i) {
      Peer peer(master.Port(), nextAddress++);
      peer.Send(request);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      peer.Send(request);
      answered += Drain(peer, 150) > 0 ? 1 : 0;
    }
    const double cpuMs = CpuMs(master.Pid()) - cpuBefore;
    master.Stop();
    std::printf("hostile_peers: qvmaster answered %zu of 40 repeated requests, %.2f ms of processor time an answer\n",
                answered, answered > 0 ? cpuMs / static_cast<double>(answered) : 0.0);
  }
  {
    qv::testing::ProgramProcess server({serverPath, "--port", "0", "--direct", "--agent", "8", "--containers",
                                        dir + "/containers", "--rules", dir + "/rules.txt", "--seconds", "120"});
    if (server.Port() == 0) return 1;
    const int port = server.Port();
    const std::string token = qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004);
    const std::string hello = PlainFrame(KeyReply());
    rows.push_back(Measure(port, "qvserver", "key reply (opens a session: the hello)", {}, hello));
    rows.push_back(Measure(port, "qvserver", "empty plain frame", {}, PlainFrame("")));
    rows.push_back(
        Measure(port, "qvserver", "container request 'Ew 8 0' first", {}, PlainFrame(std::string("Ew 8 0") + '\0')));
    rows.push_back(
        Measure(port, "qvserver", "resend request 'OUPDA-1' first", {}, PlainFrame(std::string("OUPDA-1") + '\0')));
    rows.push_back(Measure(port, "qvserver", "rule request 'BC 1' after the hello", {hello},
                           PlainFrame(std::string("BC 1") + '\0')));
    rows.push_back(Measure(port, "qvserver", "resend request 'OUPDA-1' after the hello", {hello},
                           PlainFrame(std::string("OUPDA-1") + '\0')));
    rows.push_back(Measure(port, "qvserver", "upload announcement of 32 MiB", {hello},
                           PlainFrame("G33554432 " + std::string(32, 'A') + " Aqv000001.png" + '\0')));
    rows.push_back(Measure(port, "qvserver", "upload chunk", {hello},
                           PlainFrame(std::string("H\x00\x00"
                                                  "A",
                                                  4) +
                                      std::string(1024, 'p'))));
    rows.push_back(Measure(port, "qvserver", "acknowledgement (authorizes: the rule set)", {hello},
                           qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0', token), true));
    rows.push_back(Measure(port, "qvserver", "container request after the hello", {hello},
                           PlainFrame(std::string("Ew 8 0") + '\0'), true));
    server.Stop();
  }

  std::printf("hostile_peers: bytes back for each request from an address of its own\n");
  bool within = true;
  for (const Row& r : rows) {
    const double factor = static_cast<double>(r.back) / static_cast<double>(r.in);
    std::printf("  %-9s %-48s %6zu in %9zu back  %10.2f x%s\n", r.server.c_str(), r.kind.c_str(), r.in, r.back, factor,
                r.completed ? "  (exchange completed)" : "");
    if (!r.completed && factor > 10.0) within = false;
  }

  // 64 hostile peers of qvserver.
  {
    qv::testing::ProgramProcess server({serverPath, "--port", "0", "--direct", "--agent", "8", "--containers",
                                        dir + "/containers", "--uploads", dir + "/uploads", "--seconds", "120"});
    if (server.Port() == 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = StatusKiB(server.Pid(), "VmRSS:");
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 64; ++i) {
      peers.push_back(std::make_unique<Peer>(server.Port(), nextAddress++));
      Peer& p = *peers.back();
      p.Send(PlainFrame(KeyReply()));
      p.Send(PlainFrame("G33554432 " + std::string(32, 'A') + " Aqv000001.png" + '\0'));
      p.Send(PlainFrame(std::string("Ew 8 0") + '\0'));
      p.Send(PlainFrame(std::string("H\x00\x05"
                                    "A",
                                    4) +
                        std::string(1024, 'p')));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long after = StatusKiB(server.Pid(), "VmRSS:");
    const long peak = StatusKiB(server.Pid(), "VmHWM:");
    server.Stop();
    std::printf(
        "hostile_peers: qvserver under 64 hostile peers: resident %ld KiB before, %ld KiB after, peak %ld KiB\n",
        before, after, peak);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return within ? 0 : 1;
}
