// The qvmaster program over a real loopback socket: started on a free port of its own, asked as
// a client asks (`QVMASTER "<nonce>" C` and its NUL), its '1' list and 'C' transfers read back,
// descrambled and checked with zlib and OpenSSL's MD5; hostile datagrams refused and counted
// without silencing it. Every run is bounded by --seconds and stopped by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/master_link.h"
#include "sim/sim_master.h"
#include "testing/client_harness.h"
#include "testing/temp_dir.h"

extern char** environ;

#ifdef QV_MASTER_PROGRAM_PATH

namespace {

using Clock = std::chrono::steady_clock;

// One qvmaster process with its log on a pipe.
class MasterProcess {
 public:
  explicit MasterProcess(const std::string& folder, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {QV_MASTER_PROGRAM_PATH, "--port", "0", "--folder", folder, "--seconds", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    const std::string first = WaitFor("listening on 127.0.0.1:", 5000);
    const std::size_t colon = first.find("127.0.0.1:");
    if (colon != std::string::npos) port_ = std::atoi(first.c_str() + colon + 10);
  }
  ~MasterProcess() {
    Stop();
    if (out_ >= 0) close(out_);
  }

  int Port() const { return port_; }

  // The whole log so far, reading what has arrived within ms.
  const std::string& Log(int ms = 0) {
    Read(ms);
    return log_;
  }
  // Waits until the log holds count lines containing text; true if it did in time.
  bool WaitLines(const std::string& text, std::size_t count, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Count(text) < count && Clock::now() < end) Read(20);
    return Count(text) >= count;
  }
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    for (std::size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
    return n;
  }

  // SIGTERM and a bounded wait, SIGKILL if it does not go; returns its exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      Read(20);
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        Read(50);
        return status_;
      }
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_ = -1;
  }

 private:
  std::string WaitFor(const std::string& text, int ms) {
    WaitLines(text, 1, ms);
    const std::size_t at = log_.find(text);
    if (at == std::string::npos) return "";
    return log_.substr(at, log_.find('\n', at) - at);
  }
  void Read(int ms) {
    if (out_ < 0) return;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out_, chunk, sizeof chunk)) > 0) log_.append(chunk, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  int status_ = 0;
  std::string log_;
};

// A UDP socket on an ephemeral loopback port, as the game's own.
class Peer {
 public:
  explicit Peer(int masterPort) {
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock_, reinterpret_cast<sockaddr*>(&here), sizeof here);
    int size = 4 << 20;
    setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    master_.sin_family = AF_INET;
    master_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    master_.sin_port = htons(static_cast<std::uint16_t>(masterPort));
  }
  ~Peer() { close(sock_); }
  void Send(const std::string& bytes) {
    sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&master_), sizeof master_);
  }
  // The next datagram within ms, or false.
  bool Receive(std::string& out, int ms) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(sock_, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int sock_ = -1;
  sockaddr_in master_{};
};

std::string Request(const std::string& nonce, char letter = 'C') {
  return std::string("QVMASTER \"") + nonce + "\" " + letter + '\0';
}

std::uint32_t U32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

// What the client makes of a master's answer: the list text and the finished files by name.
struct Answer {
  std::vector<std::string> lists;
  std::map<std::string, std::string> files;  // name -> unpacked content, digest checked
  std::vector<std::string> problems;
};

struct Reassembly {
  std::uint32_t unpacked = 0, stored = 0;
  std::string digest, name, data;
  std::vector<bool> got;
};

// Reads datagrams until none comes for quiet ms, descrambling them with nonce.
Answer Collect(Peer& peer, const std::string& nonce, int quiet = 500) {
  Answer answer;
  std::map<std::uint32_t, Reassembly> open;
  std::string packet;
  while (peer.Receive(packet, quiet)) {
    if (packet.size() < 4 || packet.compare(0, 3, "QV_") != 0) {
      answer.problems.push_back("not a master packet");
      continue;
    }
    std::string body = packet.substr(4);
    if (packet[3] == '1') {
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ nonce[i % nonce.size()]);
      answer.lists.push_back(body);
      continue;
    }
    if (packet[3] != 'C' || body.size() < 12) {
      answer.problems.push_back("unknown kind or short body");
      continue;
    }
    for (std::size_t i = 4; i < body.size(); ++i)
      body[i] = static_cast<char>(body[i] ^ nonce[(i + 8) % nonce.size()]);
    const std::uint32_t id = U32(body, 0);
    const std::string tag = body.substr(4, 4);
    if (tag == "KRFH") {
      Reassembly& r = open[id];
      r.unpacked = U32(body, 8);
      r.stored = U32(body, 12);
      r.digest = body.substr(16, 16);
      r.name = body.substr(32, body.find('\0', 32) - 32);
      r.data.assign(r.stored, '\0');
      r.got.assign((r.stored + 1023) / 1024, false);
    } else if (tag == "KRFB" && open.count(id) != 0) {
      Reassembly& r = open[id];
      const std::uint32_t block = U32(body, 8);
      if (block >= r.got.size() || body.size() - 12 > 1024) {
        answer.problems.push_back("block outside its file");
        continue;
      }
      body.copy(r.data.data() + block * 1024, body.size() - 12, 12);
      r.got[block] = true;
    } else {
      answer.problems.push_back("block before its header: " + tag);
    }
  }
  for (auto& [id, r] : open) {
    if (std::find(r.got.begin(), r.got.end(), false) != r.got.end()) {
      answer.problems.push_back(r.name + ": blocks missing");
      continue;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(r.data.data(), r.data.size(), digest, &digestLength, EVP_md5(), nullptr);
    if (std::string(reinterpret_cast<char*>(digest), digestLength) != r.digest) {
      answer.problems.push_back(r.name + ": digest mismatch");
      continue;
    }
    std::string content = r.data;
    if (r.unpacked != r.stored) {
      content.assign(r.unpacked, '\0');
      uLongf size = r.unpacked;
      if (uncompress(reinterpret_cast<Bytef*>(content.data()), &size, reinterpret_cast<const Bytef*>(r.data.data()),
                     r.data.size()) != Z_OK || size != r.unpacked) {
        answer.problems.push_back(r.name + ": does not unpack");
        continue;
      }
    }
    answer.files[r.name] = content;
  }
  return answer;
}

TEST(QvMasterProgram, AnswersARequestWithTheListAndTransfersOfItsFolderScrambledWithTheNonce) {
  qv::testing::TempDir dir;
  const std::string list = "<p> S 2 QVMASTER1 24305 0\r\n<p> F A W 8 1A2B 0123456789ABCDEF0123456789ABCDEF "
                           "FEDCBA9876543210FEDCBA9876543210\r\n";
  dir.Write("qvmaster.lst", list);
  std::string container;  // compressible, and still several blocks compressed: hexadecimal
  std::mt19937 random(15);
  while (container.size() < 8000) container += "0123456789ABCDEF"[random() % 16];
  dir.Write("htm/wa000008.htm", container);
  std::string noise(1500, '\0');  // incompressible: sent stored
  for (char& c : noise) c = static_cast<char>(random());
  dir.Write("noise.bin", noise);
  dir.Write(".hidden", "never published");

  MasterProcess master(dir.Path());
  ASSERT_GT(master.Port(), 0) << master.Log();
  Peer peer(master.Port());
  const std::string nonce = "k7#Qz!p~Rw";
  peer.Send(Request(nonce));
  const Answer answer = Collect(peer, nonce);

  EXPECT_TRUE(answer.problems.empty()) << answer.problems.front();
  ASSERT_EQ(answer.lists.size(), 1u);
  EXPECT_EQ(answer.lists[0], list);
  ASSERT_EQ(answer.files.size(), 2u) << master.Log();
  EXPECT_EQ(answer.files.at("htm\\wa000008.htm"), container);
  EXPECT_EQ(answer.files.at("noise.bin"), noise);
  master.Stop();
  EXPECT_NE(master.Log().find("wa000008.htm, " + std::to_string(container.size()) + " bytes compressed in "),
            std::string::npos)
      << master.Log();
  EXPECT_NE(master.Log().find("noise.bin, 1500 bytes stored in 2 blocks"), std::string::npos);
  EXPECT_EQ(master.Log().find(nonce), std::string::npos) << "the nonce is never logged";
}

TEST(QvMasterProgram, RefusesHostileDatagramsWithCountedReasonsAndStillAnswers) {
  qv::testing::TempDir dir;
  dir.Write("qvmaster.lst", "<p> S 2 QVMASTER1 24305 0\r\n");
  MasterProcess master(dir.Path(), {"--cooldown-ms", "60000"});
  ASSERT_GT(master.Port(), 0) << master.Log();
  Peer peer(master.Port());

  // Random datagrams in batches, each batch waited for in the log, so that none is lost to a
  // full socket buffer and the counts are exact.
  std::mt19937 random(1515);
  int oversized = 0, malformed = 0;
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 25; ++i) {
      std::string bytes(random() % 1400, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      if (i % 5 == 0 && bytes.size() > 12) bytes.replace(0, 10, "QVMASTER \"");  // a request's start
      (bytes.size() > 64 ? oversized : malformed) += 1;
      peer.Send(bytes);
    }
    ASSERT_TRUE(master.WaitLines(": oversized", oversized, 5000)) << batch;
    ASSERT_TRUE(master.WaitLines(": not a master request", malformed, 5000)) << batch;
  }
  // Near misses: a short and a long nonce, no NUL, something after the NUL, another letter.
  const std::vector<std::string> near = {Request("short7!"), Request("sixteen-chars-16"), "QVMASTER \"abcdefgh\" C",
                                         Request("abcdefgh") + "x", std::string("QVMASTER \"abc\"def\" C") + '\0'};
  for (const std::string& bytes : near) peer.Send(bytes);
  malformed += static_cast<int>(near.size());
  peer.Send(Request("abcdefgh", 'L'));
  ASSERT_TRUE(master.WaitLines(": not a master request", malformed, 5000)) << master.Log();
  ASSERT_TRUE(master.WaitLines(": unknown letter", 1, 5000));

  // Still alive: a real request is answered, and a second one within the cooldown is not.
  peer.Send(Request("abcdefgh"));
  Answer answer = Collect(peer, "abcdefgh", 500);
  ASSERT_EQ(answer.lists.size(), 1u) << master.Log();
  EXPECT_EQ(answer.lists[0], "<p> S 2 QVMASTER1 24305 0\r\n");
  peer.Send(Request("abcdefgh"));
  EXPECT_TRUE(master.WaitLines("ms ago", 1, 5000));
  answer = Collect(peer, "abcdefgh", 200);
  EXPECT_TRUE(answer.lists.empty());

  EXPECT_EQ(master.Stop(), 0);
  EXPECT_NE(master.Log().find("stopped: answered 1; refused oversized " + std::to_string(oversized) + ", malformed " +
                              std::to_string(malformed) + ", unknown letter 1, too soon 1"),
            std::string::npos)
      << master.Log().substr(master.Log().rfind("qvmaster: "));
}

// The client's own request, as the game would send it, goes over a real socket to the program,
// and what comes back is handed to the client through cb 13: the list merged into qvcl.db, the
// transfer stored in the client's directory.
TEST(QvMasterProgram, TheClientTakesTheProgramsAnswerFromARealSocket) {
  qv::testing::TempDir dir;
  MasterProcess master(dir.Path());
  const int port = master.Port();
  ASSERT_GT(port, 0) << master.Log();
  using qv::sim::SimMaster;
  dir.Write("qvmaster.lst", SimMaster::MasterLine(2, "qvmaster1", port, 0) +
                                SimMaster::ModuleRecordLine('A', 'W', 8, "agent module 8"));
  std::string notes;
  for (int i = 0; notes.size() < 3000; ++i) notes += "note " + std::to_string(i * 7919 % 1000) + "\n";
  dir.Write("htm/notes.txt", notes);

  qv::testing::ClientHarness h;
  std::string listFile;  // every master the client knows is this one, wherever its turn starts
  for (int slot = 2; slot <= 5; ++slot)
    listFile += SimMaster::MasterLine(slot, "qvmaster" + std::to_string(slot - 1), port, 0);
  h.dir.Write("qv/qvcl.db", listFile);
  h.Start();
  h.Join();
  h.game.ClearRecords();
  h.platform.AdvanceTick(qv::kMasterContactInterval);
  h.RunFor(200);
  ASSERT_EQ(h.game.datagrams.size(), 1u);
  const qv::sim::Datagram request = h.game.datagrams.back();
  EXPECT_EQ(request.address, "127.0.0.1");
  ASSERT_EQ(request.port, port);

  Peer game(request.port);
  game.Send(std::string(request.bytes.begin(), request.bytes.end()));
  std::string packet;
  int packets = 0;
  while (game.Receive(packet, 500)) {
    h.Packet(qv::testing::Bytes(packet));
    ++packets;
  }
  EXPECT_GE(packets, 3) << master.Log();  // the list, a header and its blocks
  h.RunFor(300);
  EXPECT_NE(h.dir.Read("qv/qvcl.db").find("<p> F A W 8 E "), std::string::npos) << h.dir.Read("qv/qvcl.db");
  EXPECT_EQ(h.dir.Read("qv/htm/notes.txt"), notes);
  for (const std::string& line : h.Lines()) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
}

}  // namespace

#endif  // QV_MASTER_PROGRAM_PATH
