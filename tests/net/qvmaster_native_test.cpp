// The qvmaster program over a real loopback socket: started on a free port of its own, asked as
// a client asks (`QVMASTER "<nonce>" C` and its NUL), its '1' list and 'C' transfers read back,
// descrambled and checked with zlib and OpenSSL's MD5; hostile datagrams refused and counted
// without silencing it. Every run is bounded by --seconds and stopped by the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/master_link.h"
#include "sim/sim_master.h"
#include "testing/client_harness.h"
#include "testing/loopback_program.h"
#include "testing/temp_dir.h"

#ifdef QV_MASTER_PROGRAM_PATH

namespace {

// One qvmaster process on a free port, publishing folder, bounded to 60 s.
class MasterProcess : public qv::testing::ProgramProcess {
 public:
  explicit MasterProcess(const std::string& folder, const std::vector<std::string>& extra = {})
      : ProgramProcess(Arguments(folder, extra)) {}

 private:
  static std::vector<std::string> Arguments(const std::string& folder, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {QV_MASTER_PROGRAM_PATH, "--port", "0", "--folder", folder, "--seconds", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

using Peer = qv::testing::LoopbackPeer;

std::string Request(const std::string& nonce, char letter = 'C') {
  return std::string("QVMASTER \"") + nonce + "\" " + letter + '\0';
}

std::uint32_t U32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 | static_cast<unsigned char>(s[at + 3]);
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
    for (std::size_t i = 4; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ nonce[(i + 8) % nonce.size()]);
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
                     r.data.size()) != Z_OK ||
          size != r.unpacked) {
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
  const std::string list =
      "<p> S 2 QVMASTER1 24305 0\r\n<p> F A W 8 1A2B 0123456789ABCDEF0123456789ABCDEF "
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

  MasterProcess master(dir.Path(), {"--cooldown-ms", "1000"});
  ASSERT_GT(master.Port(), 0) << master.Log();
  Peer peer(master.Port());
  const std::string nonce = "k7#Qz!p~Rw";
  // The first request of an address brings nothing back; the next one the whole answer.
  peer.Send(Request(nonce));
  ASSERT_TRUE(master.WaitLines("held the first request from 127.0.0.1:" + std::to_string(peer.Port()), 1, 3000))
      << master.Log();
  EXPECT_TRUE(Collect(peer, nonce, 200).lists.empty());
  peer.Send(Request(nonce));
  const Answer answer = Collect(peer, nonce);

  EXPECT_TRUE(answer.problems.empty()) << answer.problems.front();
  ASSERT_EQ(answer.lists.size(), 1u);
  EXPECT_EQ(answer.lists[0], list);
  ASSERT_EQ(answer.files.size(), 2u) << master.Log();
  EXPECT_EQ(answer.files.at("htm\\wa000008.htm"), container);
  EXPECT_EQ(answer.files.at("noise.bin"), noise);

  // A changed and a new file are picked up without a restart; only they are read again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  noise[0] = static_cast<char>(noise[0] ^ 1);
  dir.Write("noise.bin", noise + "more");
  dir.Write("htm/new.txt", "a new file");
  peer.Send(Request(nonce));
  const Answer again = Collect(peer, nonce);
  EXPECT_TRUE(again.problems.empty());
  ASSERT_EQ(again.files.size(), 3u) << master.Log();
  EXPECT_EQ(again.files.at("noise.bin"), noise + "more");
  EXPECT_EQ(again.files.at("htm\\new.txt"), "a new file");
  EXPECT_EQ(again.files.at("htm\\wa000008.htm"), container);
  master.Stop();
  EXPECT_EQ(master.Count("packed htm\\wa000008.htm"), 1u) << master.Log();
  EXPECT_EQ(master.Count("packed noise.bin"), 2u);
  EXPECT_NE(master.Log().find("wa000008.htm, " + std::to_string(container.size()) + " bytes compressed in "),
            std::string::npos)
      << master.Log();
  EXPECT_NE(master.Log().find("noise.bin, 1500 bytes stored in 2 blocks"), std::string::npos);
  EXPECT_EQ(master.Log().find(nonce), std::string::npos) << "the nonce is never logged";
}

TEST(QvMasterProgram, RefusesHostileDatagramsWithCountedReasonsAndStillAnswers) {
  qv::testing::TempDir dir;
  dir.Write("qvmaster.lst", "<p> S 2 QVMASTER1 24305 0\r\n");
  MasterProcess master(dir.Path(), {"--cooldown-ms", "60000", "--refusal-lines", "0"});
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

  // Still alive: a real request is held, the next answered, and one within the cooldown is not.
  peer.Send(Request("abcdefgh"));
  ASSERT_TRUE(master.WaitLines("held the first request", 1, 5000));
  peer.Send(Request("abcdefgh"));
  Answer answer = Collect(peer, "abcdefgh", 500);
  ASSERT_EQ(answer.lists.size(), 1u) << master.Log();
  EXPECT_EQ(answer.lists[0], "<p> S 2 QVMASTER1 24305 0\r\n");
  peer.Send(Request("abcdefgh"));
  EXPECT_TRUE(master.WaitLines("ms ago", 1, 5000));
  answer = Collect(peer, "abcdefgh", 200);
  EXPECT_TRUE(answer.lists.empty());

  EXPECT_EQ(master.Stop(), 0);
  EXPECT_NE(master.Log().find("stopped: answered 1, first requests held 1; refused oversized " +
                              std::to_string(oversized) + ", malformed " + std::to_string(malformed) +
                              ", unknown letter 1, too soon 1, over an address's budget 0, over the total budget 0"),
            std::string::npos)
      << master.Log().substr(master.Log().rfind("qvmaster: "));
}

// What requests draw from the master, by address (its ports share its limits): one request of an
// address brings nothing back, a repeat brings one answer, and the cooldown and the byte budgets
// of an address and of all of them refuse the rest. Each request goes from a socket of its own.
TEST(QvMasterProgram, AnAddressDrawsNothingForOneRequestAndAnswersStayWithinItsLimits) {
  qv::testing::TempDir dir;
  dir.Write("qvmaster.lst", "<p> S 2 QVMASTER1 24305 0\r\n");
  std::string noise(8000, '\0');  // about 8.2 KB an answer
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  dir.Write("noise.bin", noise);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::uint32_t> from;  // the last byte of 127.0.0.x, one request each
    std::size_t answers;
    const char* counts;
  };
  const std::vector<std::uint32_t> twenty(20, 2);
  std::vector<std::uint32_t> strangers;
  for (std::uint32_t a = 10; a < 30; ++a) strangers.push_back(a);
  const std::vector<Case> cases = {
      {"one address on 20 ports",
       {},
       twenty,
       1,
       "answered 1, first requests held 1; refused oversized 0, malformed 0, unknown letter 0, too soon 18, over an "
       "address's budget 0, over the total budget 0"},
      {"20 addresses once each", {}, strangers, 0, "answered 0, first requests held 20;"},
      {"an address's budget",
       {"--cooldown-ms", "0", "--address-bytes", "12000"},
       {3, 3, 3, 3},
       1,
       "answered 1, first requests held 1; refused oversized 0, malformed 0, unknown letter 0, too soon 0, over an "
       "address's budget 2, over the total budget 0"},
      {"the total budget",
       {"--cooldown-ms", "0", "--total-bytes", "2000"},
       {4, 4, 5, 5},
       1,
       "answered 1, first requests held 2; refused oversized 0, malformed 0, unknown letter 0, too soon 0, over an "
       "address's budget 0, over the total budget 1"},
  };
  for (const Case& c : cases) {
    MasterProcess master(dir.Path(), c.args);
    ASSERT_GT(master.Port(), 0) << master.Log();
    std::vector<std::unique_ptr<Peer>> peers;
    std::size_t sent = 0;
    for (const std::uint32_t a : c.from) {
      peers.push_back(std::make_unique<Peer>(master.Port(), 0x7F000000u + a));
      const std::string request = Request("nonce-" + std::to_string(1000 + a));
      peers.back()->Send(request);
      sent += request.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(master.WaitLines("qvmaster: ", c.from.size(), 3000)) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t back = 0, answers = 0;
    for (const auto& peer : peers) {
      std::string packet;
      bool answered = false;
      while (peer->Receive(packet, 0)) {
        back += packet.size();
        answered = true;
      }
      answers += answered ? 1 : 0;
    }
    EXPECT_EQ(master.Stop(), 0);
    EXPECT_EQ(answers, c.answers) << c.what << master.Log();
    if (c.answers == 0) {
      EXPECT_EQ(back, 0u) << c.what;
    }
    EXPECT_LE(back, c.answers * 8300 + 10 * sent) << c.what;
    EXPECT_NE(master.Log().find(std::string("stopped: ") + c.counts), std::string::npos) << c.what << master.Log();
  }
}

// A flood of junk makes a few lines, not one a datagram: the first refusals of a window are
// shown, the rest summed up in one line, and the summary's counts stay exact. Each batch is
// followed by two requests from a fresh address (the first held) whose answer shows the batch
// was all read.
TEST(QvMasterProgram, AFloodOfRefusalsIsLoggedBoundedWithExactCounts) {
  qv::testing::TempDir dir;
  dir.Write("qvmaster.lst", "<p> S 2 QVMASTER1 24305 0\r\n");
  MasterProcess master(dir.Path(), {"--refusal-lines", "20", "--cooldown-ms", "0"});
  ASSERT_GT(master.Port(), 0) << master.Log();
  Peer flood(master.Port());
  std::mt19937 random(24305);
  int oversized = 0, malformed = 0;
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 100; ++i) {
      std::string bytes(1 + random() % 200, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      (bytes.size() > 64 ? oversized : malformed) += 1;
      flood.Send(bytes);
    }
    Peer sync(master.Port(), 0x7F000100u + static_cast<std::uint32_t>(batch));
    sync.Send(Request("syncsync"));
    sync.Send(Request("syncsync"));
    ASSERT_FALSE(sync.Receive(3000).empty()) << batch << master.Log();
  }
  EXPECT_EQ(master.Stop(), 0);
  const std::string& log = master.Log();
  EXPECT_EQ(master.Count("qvmaster: refused "), 21u) << log.substr(0, 4000);
  // The held first requests are among what is shown bounded.
  EXPECT_NE(log.find("refused " + std::to_string(oversized + malformed + 20 - 20) +
                     " more datagrams within 10 s, not shown one by one"),
            std::string::npos)
      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_NE(log.find("stopped: answered 20, first requests held 20; refused oversized " + std::to_string(oversized) +
                     ", malformed " + std::to_string(malformed) + ", unknown letter 0, too soon 0"),
            std::string::npos);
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
  dir.Write("htm/wa000008.htm", notes);

  qv::testing::ClientHarness h;
  std::string listFile;  // every master the client knows is this one, wherever its turn starts
  for (int slot = 2; slot <= 5; ++slot)
    listFile += SimMaster::MasterLine(slot, "qvmaster" + std::to_string(slot - 1), port, 0);
  h.dir.Write("qv/qvcl.db", listFile);
  h.Start();
  h.Join();
  // Two contacts, half an hour apart, from the game's one socket: the first brings nothing, the
  // second the update.
  Peer game(port);
  int packets = 0;
  for (int contact = 0; contact < 2; ++contact) {
    h.game.ClearRecords();
    h.platform.AdvanceTick(qv::kMasterContactInterval);
    h.RunFor(200);
    ASSERT_EQ(h.game.datagrams.size(), 1u) << contact;
    const qv::sim::Datagram request = h.game.datagrams.back();
    EXPECT_EQ(request.address, "127.0.0.1");
    ASSERT_EQ(request.port, port);
    game.Send(std::string(request.bytes.begin(), request.bytes.end()));
    std::string packet;
    while (game.Receive(packet, 500)) {
      EXPECT_EQ(contact, 1) << "an answer to the first contact";
      h.Packet(qv::testing::Bytes(packet));
      ++packets;
    }
  }
  EXPECT_GE(packets, 3) << master.Log();  // the list, a header and its blocks
  h.RunFor(300);
  EXPECT_NE(h.dir.Read("qv/qvcl.db").find("<p> F A W 8 E "), std::string::npos) << h.dir.Read("qv/qvcl.db");
  EXPECT_EQ(h.dir.Read("qv/htm/wa000008.htm"), notes);
  for (const std::string& line : h.Lines()) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
}

}  // namespace

#endif  // QV_MASTER_PROGRAM_PATH
