// hostile_host: the built qvcl.dll under wine against a hostile game server. The server reads
// every frame the client sends (the PacketKey in clear) and hands the game any bytes for cb 13,
// as through a host that passed on every packet of the server's channel. It works the
// MasterNonce back from the key as if both came from the client's pseudo-random generator,
// makes the client ask its masters (a hello for a client version nobody publishes), sends a
// master list scrambled with each candidate that publishes its own agent 99, a hello requiring
// 99 and the container when asked. The client must load nothing of it, install nothing and keep
// its real master list. The test agent writes "loaded <version>" beside every file it is loaded
// from, which proves what never ran.
//
//   hostile_host.exe PATH\qvcl.dll PATH\qvtestagent.dll
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "agent_host.h"
#include "game_record.h"
#include "sim/module_pack.h"
#include "sim/nonce_attack.h"
#include "sim/sim_game.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"

namespace {

using namespace qv::e2e;

constexpr int kHostileAgent = 99;  // near enough to the real 9 for a list to publish it

// The server's hello for agent and client; frames run until the client has loaded an agent or
// the server has something to send.
void Hello(AgentHost& host, int agent, int client = 1034) {
  qv::sim::SimServer::Hello hello;
  hello.requiredAgent = agent;
  hello.requiredClient = client;
  host.SendHello(hello);
  for (int i = 0; i < 100 && Word(kAgentModule) == 0 && host.server.outbox.empty(); ++i) host.Frames(1);
}

// The nonce the client sent in its master requests: QVMASTER "<nonce>" C.
std::string NonceOfRequests(const qv::sim::SimGame& game) {
  for (const qv::sim::Datagram& d : game.datagrams) {
    const std::string text(d.bytes.begin(), d.bytes.end());
    const std::size_t open = text.find('"');
    const std::size_t close = text.rfind('"');
    if (text.rfind("QVMASTER \"", 0) == 0 && close > open) return text.substr(open + 1, close - open - 1);
  }
  return std::string();
}

// What the steps share: the check tally, the player's home, the game and its host, the agents,
// and the nonces the server made from the key.
struct Session {
  Checks checks;
  std::string home;
  std::string qv;  // the client's folder in home
  std::string agent9;
  std::string hostile;
  std::string realRecord;  // the master list's record of agent 9
  qv::sim::SimGame game;
  AgentHost host;
  std::vector<std::string> nonces;
};

// The attack itself: a client whose secrets came from the generator is found out.
void CheckTheAttack(Session& s) {
  int found = 0;
  const int kTicks = 100;
  for (int i = 0; i < kTicks; ++i) {
    const std::uint32_t tick = 5000u + static_cast<std::uint32_t>(i) * 40503u;
    const std::vector<std::string> nonces = qv::sim::CandidateNonces(qv::sim::KeyFromSeed(tick));
    found += std::count(nonces.begin(), nonces.end(), qv::sim::NonceFromSeed(tick)) > 0 ? 1 : 0;
  }
  s.checks.Expect(found == kTicks, std::to_string(found) + " of " + std::to_string(kTicks) + " found");
  s.checks.End("the candidate nonces hold the nonce of every client whose secrets came from its generator");
}

// The player's agent 9 and a master list that publishes it, in the client's folder.
void PlaceThePlayersFiles(Session& s) {
  s.qv = s.home + "\\qv\\";
  CreateDirectoryA(s.qv.c_str(), nullptr);
  s.realRecord = qv::sim::ModuleRecordLine('A', 9, s.agent9);
  WriteWholeFile(s.qv + "qvag.dll", s.agent9);
  WriteWholeFile(s.qv + "qvcl.db", "<p> S 2 QVMASTER1 24305 0\r\n" + s.realRecord +
                                       "\r\n<p> S 3 QVMASTER2 24305 0\r\n<p> S 4 QVMASTER3 24305 0\r\n");
}

// Start-up on the server, which learns the key and makes its candidate nonces from it.
void CheckStartUp(Session& s) {
  s.checks.Expect(s.game.Printed("Quorvex Client (v1.034 | A9) Enabled"), "banner: " + s.game.Transcript());
  s.checks.Expect(s.host.server.KeyKnown(), "the server did not learn the key");
  s.nonces = qv::sim::CandidateNonces(s.host.server.PacketKey());
  s.checks.Expect(!s.nonces.empty(), "no candidate nonce for the key");
  s.checks.End("start-up with agent 9; the server learnt the key and made " + std::to_string(s.nonces.size()) +
               " candidate nonces");
}

// A hello for a client version nobody publishes makes the client ask its masters.
void CheckTheMastersAsked(Session& s) {
  s.game.datagrams.clear();
  Hello(s.host, 9, 1099);
  const std::string nonce = NonceOfRequests(s.game);
  s.checks.Expect(!nonce.empty(), "the client asked no master");
  s.checks.Expect(std::find(s.nonces.begin(), s.nonces.end(), nonce) == s.nonces.end(), "the nonce is a candidate");
  s.checks.End("the client asks its masters; its nonce is none of the candidates");
}

// A forged list for every candidate, hellos for the hostile agent and its container.
void CheckTheForgedLists(Session& s) {
  Checks& checks = s.checks;
  AgentHost& host = s.host;
  const std::string& qv = s.qv;
  for (const std::string& nonce : s.nonces) {
    qv::sim::SimMaster forger;
    forger.SetNonce(nonce);
    host.Packet(forger.ListPacket(qv::sim::SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) +
                                  qv::sim::ModuleRecordLine('A', kHostileAgent, s.hostile)));
  }
  host.Frames(4);
  host.server.PublishContainer('A', kHostileAgent, qv::sim::PackModule(s.hostile));
  for (int round = 0; round < 3; ++round) {
    Hello(host, kHostileAgent);
    host.DeliverOutbox();
  }
  host.Frames(10);
  bool ran = false;
  for (const char* record : {"qvag.dll.loaded", "dll\\wa000099.dll.loaded"})
    ran = ran || ReadWholeFile(qv + record).find("loaded 99") != std::string::npos;
  checks.Expect(!ran, "the server's module ran");
  checks.Expect(!Exists(qv + "dll\\wa000099.dll"), "dll\\wa000099.dll was installed");
  checks.Expect(ReadWholeFile(qv + "qvag.dll") != s.hostile, "qvag.dll is the server's module");
  const std::string db = ReadWholeFile(qv + "qvcl.db");
  checks.Expect(db.find(s.realRecord) != std::string::npos, "qvcl.db lost the real record: " + db);
  checks.Expect(db.find(" A W 99 ") == std::string::npos, "qvcl.db holds the forged record");
  checks.End(
      "forged lists for every candidate, a hello for agent 99 and its container: nothing ran, nothing "
      "installed, the real record kept");
}

int Run(const std::string& libraryPath, const std::string& agentPath) {
  Session s;
  const std::string agentAsBuilt = ReadWholeFile(agentPath);
  s.agent9 = AgentOfVersion(agentAsBuilt, 9);
  s.hostile = AgentOfVersion(agentAsBuilt, kHostileAgent);
  s.home = MakeTempFolder("qvhostile");
  if (s.agent9.empty() || s.hostile.empty() || s.home.empty()) {
    std::printf("FAIL  cannot read the test agent %s or make a folder\n", agentPath.c_str());
    return 1;
  }
  CheckTheAttack(s);
  PlaceThePlayersFiles(s);
  if (!s.host.Start(s.game, s.home, "E2EHostile-0001", libraryPath)) return 1;
  CheckStartUp(s);
  CheckTheMastersAsked(s);
  CheckTheForgedLists(s);
  return s.checks.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: hostile_host PATH\\qvcl.dll PATH\\qvtestagent.dll\n");
    return 2;
  }
  return Run(argv[1], argv[2]);
}
