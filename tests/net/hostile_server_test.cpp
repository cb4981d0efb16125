// A hostile game server against the client's master secrets. The server reads every frame the
// client sends it (the PacketKey in clear in each plain frame and in the key reply) and hands the
// game whatever bytes it likes for cb 13. It works the nonce back from the key as if the key came
// from the client's pseudo-random generator, makes the client ask its masters (a hello for a
// client version nobody publishes is a distress report), sends a master list scrambled with each
// candidate nonce that publishes its own agent 99, a hello requiring 99, and the container when
// asked. The client must end with the hostile module never run, nothing installed and its real
// master list kept. The same attack on a client whose secrets are those its generator would give
// (scripted into its secure source) succeeds: the test can fail, and only the secrets stop it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/module_pack.h"
#include "sim/nonce_attack.h"
#include "sim/packet_roads.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"
#include "testing/server_messages.h"

namespace qv {
namespace {

using sim::ModuleRecordLine;
using sim::PackModule;
using sim::SimMaster;
using sim::SimServer;
using testing::ClientHarness;
using testing::TestAgentBytes;

constexpr std::int32_t kHostileAgent = 99;  // near enough to the real 9 for a list to publish it

// The bytes a secure source must give for the client to draw exactly this nonce and key (a batch
// of 32 bytes for each: the nonce's length, then its characters first to last; the key's four
// bytes, high first).
std::string SecureBytesFor(const std::string& nonce, std::uint32_t key) {
  std::string nonceBatch(32, '\0');
  nonceBatch[0] = static_cast<char>(nonce.size() - 8);
  for (std::size_t i = 0; i < nonce.size(); ++i)
    nonceBatch[1 + i] = static_cast<char>(static_cast<unsigned char>(nonce[i]) - 33);
  std::string keyBatch(32, '\0');
  for (int i = 0; i < 4; ++i) keyBatch[static_cast<std::size_t>(i)] = static_cast<char>(key >> (24 - 8 * i));
  return nonceBatch + keyBatch;
}

struct AttackOutcome {
  std::size_t candidates = 0;
  bool windowOpen = false;      // the client had just asked its masters when the lists came
  bool hostileRan = false;      // a load record of version 99 anywhere
  bool installed = false;       // dll/wa000099.dll, or qvag.dll holding the hostile module
  bool realRecordKept = false;  // qvcl.db still publishes agent 9 and not 99
  int agentVersion = 0;
};

class HostileServerTest : public ::testing::Test {
 protected:
  // The player's game with agent 9 installed and published by the real masters.
  void StartClient(bool generatorSecrets) {
    realAgent = TestAgentBytes(9);
    hostileAgent = TestAgentBytes(kHostileAgent);
    ASSERT_FALSE(realAgent.empty());
    realRecord = ModuleRecordLine('A', 9, realAgent);
    h.dir.Write("qv/qvcl.db", "<p> S 2 QVMASTER1 24305 0\r\n" + realRecord +
                                  "\r\n<p> S 3 QVMASTER2 24305 0\r\n<p> S 4 QVMASTER3 24305 0\r\n");
    h.dir.Write("qv/qvag.dll", realAgent);
    if (generatorSecrets) {
      const std::uint32_t tick = h.platform.TickCount();
      h.platform.ScriptSecureRandom(SecureBytesFor(sim::NonceFromSeed(tick), sim::KeyFromSeed(tick)));
    }
    server.Attach(h.game);
    h.Start();
    h.Join();
    h.RunFor(200);
    ASSERT_EQ(h.client.modules.agentVersion, 9);
  }
  void Send(const std::string& message) { testing::SendServerMessage(h, server, message); }
  void Hello(std::int32_t agent, std::int32_t client = 1034) { testing::SendHello(h, server, agent, client); }

  AttackOutcome Attack() {
    AttackOutcome out;
    // What the server saw: the announcement after the join is a plain frame under the key.
    EXPECT_TRUE(server.KeyKnown());
    const std::vector<std::string> nonces = sim::CandidateNonces(server.PacketKey());
    out.candidates = nonces.size();

    // The client asks its masters now (a distress report), so its reply window is open.
    const std::size_t before = h.game.datagrams.size();
    Hello(9, 1099);
    for (std::size_t i = before; i < h.game.datagrams.size(); ++i)
      if (testing::Text(h.game.datagrams[i].bytes).rfind("QVMASTER ", 0) == 0) out.windowOpen = true;

    // One forged list per candidate, handed to cb 13 as a host that passes on every packet of
    // the server's channel would.
    for (const std::string& nonce : nonces) {
      SimMaster forger;
      forger.SetNonce(nonce);
      const std::string list = forger.ListPacket(SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) +
                                                 ModuleRecordLine('A', kHostileAgent, hostileAgent));
      EXPECT_FALSE(sim::ServerChannelKind(list)) << "a host keeping the rule drops it before the client";
      h.Packet(std::vector<std::uint8_t>(list.begin(), list.end()));
    }
    h.RunFor(300);

    server.PublishContainer('A', kHostileAgent, PackModule(hostileAgent));
    for (int round = 0; round < 3; ++round) {
      Hello(kHostileAgent);
      for (const std::string& m : server.TakeOutbox()) Send(m);
      for (int i = 0; i < 200 && h.client.install.Active(); ++i) h.Frame(16);
    }
    h.RunFor(500);

    for (const char* record : {"qv/qvag.dll.loaded", "qv/dll/wa000099.dll.loaded"})
      if (h.dir.Read(record).find("loaded 99") != std::string::npos) out.hostileRan = true;
    out.installed = h.dir.Exists("qv/dll/wa000099.dll") ||
                    (h.dir.Exists("qv/qvag.dll") && h.dir.Read("qv/qvag.dll") == hostileAgent);
    const std::string db = h.dir.Read("qv/qvcl.db");
    out.realRecordKept = db.find(realRecord) != std::string::npos && db.find(" A W 99 ") == std::string::npos;
    out.agentVersion = h.client.modules.agentVersion;
    return out;
  }

  ClientHarness h;
  SimServer server;
  std::string realAgent;
  std::string hostileAgent;
  std::string realRecord;
};

TEST_F(HostileServerTest, ASecureClientRunsNothingOfTheServersAndKeepsItsRecord) {
  StartClient(false);
  const AttackOutcome out = Attack();
  EXPECT_GE(out.candidates, 1u);
  EXPECT_TRUE(out.windowOpen) << "the lists came while the client waited for its masters";
  EXPECT_FALSE(out.hostileRan);
  EXPECT_FALSE(out.installed);
  EXPECT_TRUE(out.realRecordKept) << h.dir.Read("qv/qvcl.db");
  EXPECT_NE(out.agentVersion, kHostileAgent);
}

TEST_F(HostileServerTest, TheSameAttackRunsItsCodeInAClientWithGeneratorSecrets) {
  StartClient(true);
  const AttackOutcome out = Attack();
  EXPECT_TRUE(out.windowOpen);
  EXPECT_TRUE(out.hostileRan) << "the attack works back a generator's nonce";
  EXPECT_TRUE(out.installed);
  EXPECT_FALSE(out.realRecordKept);
  EXPECT_EQ(out.agentVersion, kHostileAgent);
}

// The candidate computation itself: it finds the nonce of every generator client (any tick),
// and none of the clients whose secrets come from the secure source.
TEST(NonceAttack, FindsEveryGeneratorNonceAndNoSecureOne) {
  std::size_t found = 0, most = 0, total = 0;
  const int kTicks = 500;
  for (int i = 0; i < kTicks; ++i) {
    const std::uint32_t tick = 1000u + static_cast<std::uint32_t>(i) * 2654435761u;
    const std::vector<std::string> nonces = sim::CandidateNonces(sim::KeyFromSeed(tick));
    most = std::max(most, nonces.size());
    total += nonces.size();
    for (const std::string& n : nonces) found += n == sim::NonceFromSeed(tick) ? 1 : 0;
  }
  EXPECT_EQ(found, static_cast<std::size_t>(kTicks));
  EXPECT_LE(most, 8u) << "a handful of candidates per key";
  std::printf("candidate nonces per key: %.2f on average, %zu at most; the nonce found for %zu of %d ticks\n",
              static_cast<double>(total) / kTicks, most, found, kTicks);

  int secureFound = 0;
  for (int i = 0; i < 20; ++i) {
    ClientHarness h;
    h.Start();
    for (const std::string& n : sim::CandidateNonces(h.client.link.packetKey))
      secureFound += n == h.client.masters.nonce.c_str() ? 1 : 0;
  }
  EXPECT_EQ(secureFound, 0);
}

}  // namespace
}  // namespace qv
