// module_host: the built qvcl.dll receives, checks and installs a new agent under wine. A game
// stand-in (the raw GameContext record of game_record.h) drives the client while the reference
// server requires agent 9: a container tampered with in one digit of its data and a container of
// another agent than the master list publishes are refused (the container is asked for again)
// and never loaded; the published container, delivered over 'G'/'H', is verified, installed and
// loaded, and the next hello authorizes the client. The test agent writes a load record next to
// every file it is loaded from, which proves what was never loaded. Given a publisher key file, the
// client is one built with that key: the published container is signed, and containers without
// a valid signature (none, another key's, another version's, one moved after the data, two) are
// refused as well.
//
//   module_host.exe PATH\qvcl.dll PATH\qvtestagent.dll [KEYFILE]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "agent_host.h"
#include "game_record.h"
#include "sim/module_pack.h"
#include "sim/module_signing.h"
#include "sim/sim_game.h"
#include "sim/sim_server.h"

namespace {

using namespace qv::e2e;

int Lines(const std::string& path) {
  int n = 0;
  for (char c : ReadWholeFile(path)) n += c == '\n' ? 1 : 0;
  return n;
}

// The server's hello requiring agent 9. An installation takes a slice of each frame: frames run
// until it has ended, in a request for the container or a loaded agent.
void Hello(AgentHost& host) {
  qv::sim::SimServer::Hello hello;
  hello.requiredAgent = 9;
  const int requests = host.Count("Ew");
  host.SendHello(hello);
  for (int i = 0; i < 200 && host.Count("Ew") == requests && Word(kAgentModule) == 0; ++i) host.Frames(1);
}

// What the steps share: the check tally, the publisher keys of a signing client, the agents, the
// player's home, the game and its host, and what the steps counted.
struct Session {
  Checks checks;
  bool signedModules = false;
  qv::sim::PublisherKeyPair publisher;
  qv::sim::PublisherKeyPair stranger;
  std::string agent7;
  std::string agent9;
  std::string agent10;
  std::string home;
  std::string qv;  // the client's folder in home
  qv::sim::SimGame game;
  AgentHost host;
  int playerLoads = 0;  // the loads of the player's agent 7 at start-up
  int requests = 0;     // the container requests so far
};

// The player's agent 7, and a master list that publishes agent 9.
void PlaceThePlayersFiles(Session& s) {
  s.qv = s.home + "\\qv\\";
  CreateDirectoryA(s.qv.c_str(), nullptr);
  CreateDirectoryA((s.qv + "htm").c_str(), nullptr);
  WriteWholeFile(s.qv + "qvag.dll", s.agent7);
  WriteWholeFile(s.qv + "qvcl.db", "<p> S 2 QVMASTER1 24305 0\r\n" + qv::sim::ModuleRecordLine('A', 9, s.agent9) +
                                       "\r\n<p> S 3 QVMASTER2 24305 0\r\n");
}

void CheckStartUp(Session& s) {
  s.checks.Expect(s.game.Printed("Quorvex Client (v1.034 | A7) Enabled"), "banner: " + s.game.Transcript());
  s.checks.Expect(Word(kAgentModule) != 0, "no agent loaded");
  s.checks.Expect(s.host.server.KeyKnown(), "the server did not learn the key");
  s.checks.End("start-up with the player's agent 7 loaded");
}

// The container that the master list publishes: signed by the publisher for a signing client.
std::string PublishedContainer(const Session& s) {
  const std::string plain = qv::sim::PackModule(s.agent9);
  return s.signedModules ? qv::sim::SignContainer(plain, s.publisher, 'A', 9, s.agent9) : plain;
}

// Containers put in the client's folder one after the other, each refused (asked for again) and
// never loaded; for a signing client also the published one signed a second time.
void CheckRefusedContainers(Session& s, const std::string& published) {
  Checks& checks = s.checks;
  const std::string& qv = s.qv;
  s.playerLoads = Lines(qv + "qvag.dll.loaded");
  std::string tampered = qv::sim::PackModule(s.agent9);
  const std::size_t digit = tampered.find("<p>", tampered.find("<p>") + 3) + 100;
  tampered[digit] = tampered[digit] == '0' ? '1' : '0';
  struct Refused {
    const char* what;
    std::string container;
  };
  std::vector<Refused> refused = {
      {"a container with one digit of its data changed", tampered},
      {"a container of another agent than the master list publishes", qv::sim::PackModule(s.agent10)},
  };
  if (s.signedModules) {
    const std::string plain = qv::sim::PackModule(s.agent9);
    const std::string line = qv::sim::SignatureLineOf(qv::sim::SignModule(s.publisher, 'A', 9, s.agent9));
    const std::size_t end = plain.find("</body>");
    refused.push_back({"an unsigned container", plain});
    refused.push_back(
        {"a container signed by another key", qv::sim::SignContainer(plain, s.stranger, 'A', 9, s.agent9)});
    refused.push_back(
        {"a container signed for another version", qv::sim::SignContainer(plain, s.publisher, 'A', 10, s.agent9)});
    refused.push_back(
        {"a container whose signature is after the data", plain.substr(0, end) + line + plain.substr(end)});
    refused.push_back({"a container signed twice", qv::sim::SignContainer(published, s.publisher, 'A', 9, s.agent9)});
  }
  for (const Refused& r : refused) {
    WriteWholeFile(qv + "htm\\wa000009.htm", r.container);
    Hello(s.host);
    ++s.requests;
    checks.Expect(s.host.Count("Ew 9 0") == s.requests, "the container was not asked for again");
    checks.Expect(Word(kAgentModule) == 0, "an agent is loaded");
    checks.Expect(!Exists(qv + "dll\\wa000009.dll"), "a module file was left in dll");
    checks.Expect(!Exists(qv + "dll\\wa000009.dll.loaded"), "the module was loaded");
    checks.Expect(Lines(qv + "qvag.dll.loaded") == s.playerLoads, "qvag.dll was loaded again");
    checks.End(std::string("refused and never loaded: ") + r.what);
  }
}

// The published container, asked for and delivered by the server over 'G'/'H'.
void CheckPublishedDelivered(Session& s, const std::string& published) {
  Checks& checks = s.checks;
  AgentHost& host = s.host;
  DeleteFileA((s.qv + "htm\\wa000009.htm").c_str());
  host.server.PublishContainer('A', 9, published);
  Hello(host);
  const std::vector<std::string> outbox = host.server.outbox;
  checks.Expect(host.Count("Ew 9 0") == s.requests + 1, "no request for the container");
  checks.Expect(outbox.size() > 2 && outbox[0][0] == 'G', "the server queued no transfer");
  host.DeliverOutbox();
  checks.Expect(ReadWholeFile(s.qv + "htm\\wa000009.htm") == published, "the delivered container is not in htm");
  checks.End("the published container requested and delivered over 'G'/'H' (" + std::to_string(outbox.size() - 1) +
             " chunks)");
}

// The next hello: the container verified, installed as qvag.dll and loaded.
void CheckInstalledAndLoaded(Session& s) {
  Checks& checks = s.checks;
  const std::string& qv = s.qv;
  Hello(s.host);
  checks.Expect(Word(kAgentModule) != 0, "no agent loaded");
  checks.Expect(ReadWholeFile(qv + "qvag.dll") == s.agent9, "qvag.dll is not agent 9");
  checks.Expect(Lines(qv + "qvag.dll.loaded") == s.playerLoads + 1,
                "qvag.dll loaded " + std::to_string(Lines(qv + "qvag.dll.loaded") - s.playerLoads) + " times");
  checks.End("verified, installed as qvag.dll and loaded");
}

// The hello after that: the client acknowledges it, with agent 9.
void CheckAuthorized(Session& s) {
  Checks& checks = s.checks;
  AgentHost& host = s.host;
  Hello(host);
  checks.Expect(host.Count("Dw AUTH") == 1, std::to_string(host.Count("Dw AUTH")) + " acknowledgements");
  checks.Expect(host.server.Authorized(), "the server did not take the acknowledgement");
  s.game.ClearRecords();
  host.cb(g_record, 14, 6, const_cast<char*>("qv_ver"), 0);
  host.Frames(2);
  checks.Expect(s.game.Printed("Quorvex Client (v1.034 | A9) Enabled"), "banner: " + s.game.Transcript());
  checks.End("the next hello authorizes the client with agent 9");
}

int Run(const std::string& libraryPath, const std::string& agentPath, const std::string& keyFile) {
  Session s;
  s.signedModules = !keyFile.empty();
  if (s.signedModules &&
      (!qv::sim::ParseKeyFile(ReadWholeFile(keyFile), &s.publisher) || !qv::sim::GenerateKeyPair(&s.stranger))) {
    std::printf("FAIL  cannot read the publisher key %s\n", keyFile.c_str());
    return 1;
  }
  const std::string agentAsBuilt = ReadWholeFile(agentPath);
  s.agent7 = AgentOfVersion(agentAsBuilt, 7);
  s.agent9 = AgentOfVersion(agentAsBuilt, 9);
  s.agent10 = AgentOfVersion(agentAsBuilt, 10);
  s.home = MakeTempFolder("qvmodules");
  if (s.agent9.empty() || s.home.empty()) {
    std::printf("FAIL  cannot read the test agent %s or make a folder\n", agentPath.c_str());
    return 1;
  }
  PlaceThePlayersFiles(s);
  if (!s.host.Start(s.game, s.home, "E2EModules-0001", libraryPath)) return 1;
  CheckStartUp(s);
  const std::string published = PublishedContainer(s);
  CheckRefusedContainers(s, published);
  CheckPublishedDelivered(s, published);
  CheckInstalledAndLoaded(s);
  CheckAuthorized(s);
  return s.checks.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: module_host PATH\\qvcl.dll PATH\\qvtestagent.dll [KEYFILE]\n");
    return 2;
  }
  return Run(argv[1], argv[2], argc > 3 ? argv[3] : "");
}
