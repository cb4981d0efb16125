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

#include "game_record.h"
#include "sim/module_pack.h"
#include "sim/nonce_attack.h"
#include "sim/sim_game.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "testing/test_module_mark.h"

namespace {

using namespace qv::e2e;

constexpr int kHostileAgent = 99;  // near enough to the real 9 for a list to publish it

std::string AgentOfVersion(std::string bytes, int version) {
  const std::string prefix = qv::testing::mark::kVersionPrefix;
  const std::size_t at = bytes.find(prefix + std::string(qv::testing::mark::kVersionDigits, '0'));
  if (at == std::string::npos) return std::string();
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010d", version);
  bytes.replace(at + prefix.size(), qv::testing::mark::kVersionDigits, digits);
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct Host {
  EventEntry cb = nullptr;
  FrameEntry ca = nullptr;
  qv::sim::SimServer server;

  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      Sleep(70);
      ca(g_record, 0);
    }
  }
  void Packet(const std::string& bytes) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    copy.push_back('\0');
    cb(g_record, 13, static_cast<std::int32_t>(bytes.size()), copy.data(), 0);
  }
  void Hello(int agent, int client = 1034) {
    qv::sim::SimServer::Hello hello;
    hello.requiredAgent = agent;
    hello.requiredClient = client;
    Packet(server.Frame(server.HelloMessage(hello)));
    Frames(3);
    for (int i = 0; i < 100 && Word(kAgentModule) == 0 && server.outbox.empty(); ++i) Frames(1);
  }
  void DeliverOutbox() {
    const std::vector<std::string> messages = server.TakeOutbox();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      Packet(server.Frame(messages[i]));
      if (i % 100 == 99) Frames(2);
    }
    Frames(3);
  }
};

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

int Run(const std::string& libraryPath, const std::string& agentPath) {
  Checks checks;
  const std::string agentAsBuilt = ReadWholeFile(agentPath);
  const std::string agent9 = AgentOfVersion(agentAsBuilt, 9);
  const std::string hostile = AgentOfVersion(agentAsBuilt, kHostileAgent);
  const std::string home = MakeTempFolder("qvhostile");
  if (agent9.empty() || hostile.empty() || home.empty()) {
    std::printf("FAIL  cannot read the test agent %s or make a folder\n", agentPath.c_str());
    return 1;
  }

  {
    // The attack itself: a client whose secrets came from the generator is found out.
    int found = 0;
    const int kTicks = 100;
    for (int i = 0; i < kTicks; ++i) {
      const std::uint32_t tick = 5000u + static_cast<std::uint32_t>(i) * 40503u;
      const std::vector<std::string> nonces = qv::sim::CandidateNonces(qv::sim::KeyFromSeed(tick));
      found += std::count(nonces.begin(), nonces.end(), qv::sim::NonceFromSeed(tick)) > 0 ? 1 : 0;
    }
    checks.Expect(found == kTicks, std::to_string(found) + " of " + std::to_string(kTicks) + " found");
    checks.End("the candidate nonces hold the nonce of every client whose secrets came from its generator");
  }

  const std::string qv = home + "\\qv\\";
  CreateDirectoryA(qv.c_str(), nullptr);
  const std::string realRecord = qv::sim::ModuleRecordLine('A', 9, agent9);
  WriteWholeFile(qv + "qvag.dll", agent9);
  WriteWholeFile(qv + "qvcl.db", "<p> S 2 QVMASTER1 24305 0\r\n" + realRecord +
                                     "\r\n<p> S 3 QVMASTER2 24305 0\r\n<p> S 4 QVMASTER3 24305 0\r\n");

  qv::sim::SimGame game;
  g_game = &game;
  game.SetCvar("fs_homepath", home);
  game.SetCvar("cl_quorvex", "1");
  BuildRecord(kGameMagic, "E2EHostile-0001");
  HMODULE module = LoadLibraryA(libraryPath.c_str());
  if (module == nullptr) {
    std::printf("FAIL  cannot load %s\n", libraryPath.c_str());
    return 1;
  }
  Host host;
  host.cb = reinterpret_cast<EventEntry>(reinterpret_cast<void*>(GetProcAddress(module, "cb")));
  host.ca = reinterpret_cast<FrameEntry>(reinterpret_cast<void*>(GetProcAddress(module, "ca")));
  host.server.Attach(game);
  host.Frames(3);
  game.JoinServer("127.0.0.1:27960");
  host.Frames(3);
  std::vector<std::string> nonces;
  {
    checks.Expect(game.Printed("Quorvex Client (v1.034 | A9) Enabled"), "banner: " + game.Transcript());
    checks.Expect(host.server.KeyKnown(), "the server did not learn the key");
    nonces = qv::sim::CandidateNonces(host.server.PacketKey());
    checks.Expect(!nonces.empty(), "no candidate nonce for the key");
    checks.End("start-up with agent 9; the server learnt the key and made " + std::to_string(nonces.size()) +
               " candidate nonces");
  }

  {
    game.datagrams.clear();
    host.Hello(9, 1099);
    const std::string nonce = NonceOfRequests(game);
    checks.Expect(!nonce.empty(), "the client asked no master");
    checks.Expect(std::find(nonces.begin(), nonces.end(), nonce) == nonces.end(), "the nonce is a candidate");
    checks.End("the client asks its masters; its nonce is none of the candidates");
  }

  {
    for (const std::string& nonce : nonces) {
      qv::sim::SimMaster forger;
      forger.SetNonce(nonce);
      host.Packet(forger.ListPacket(qv::sim::SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) +
                                    qv::sim::ModuleRecordLine('A', kHostileAgent, hostile)));
    }
    host.Frames(4);
    host.server.PublishContainer('A', kHostileAgent, qv::sim::PackModule(hostile));
    for (int round = 0; round < 3; ++round) {
      host.Hello(kHostileAgent);
      host.DeliverOutbox();
    }
    host.Frames(10);
    bool ran = false;
    for (const char* record : {"qvag.dll.loaded", "dll\\wa000099.dll.loaded"})
      ran = ran || ReadWholeFile(qv + record).find("loaded 99") != std::string::npos;
    checks.Expect(!ran, "the server's module ran");
    checks.Expect(!Exists(qv + "dll\\wa000099.dll"), "dll\\wa000099.dll was installed");
    checks.Expect(ReadWholeFile(qv + "qvag.dll") != hostile, "qvag.dll is the server's module");
    const std::string db = ReadWholeFile(qv + "qvcl.db");
    checks.Expect(db.find(realRecord) != std::string::npos, "qvcl.db lost the real record: " + db);
    checks.Expect(db.find(" A W 99 ") == std::string::npos, "qvcl.db holds the forged record");
    checks.End("forged lists for every candidate, a hello for agent 99 and its container: nothing ran, nothing "
               "installed, the real record kept");
  }
  return checks.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: hostile_host PATH\\qvcl.dll PATH\\qvtestagent.dll\n");
    return 2;
  }
  return Run(argv[1], argv[2]);
}
