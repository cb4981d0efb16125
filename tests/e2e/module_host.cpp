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

#include "game_record.h"
#include "sim/module_pack.h"
#include "sim/module_signing.h"
#include "sim/sim_game.h"
#include "sim/sim_server.h"
#include "testing/test_module_mark.h"

namespace {

using namespace qv::e2e;

// A copy of the test agent that reports version (its version mark rewritten).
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

int Lines(const std::string& path) {
  int n = 0;
  for (char c : ReadWholeFile(path)) n += c == '\n' ? 1 : 0;
  return n;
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
  void Packet(const std::string& frame) {
    std::vector<char> copy(frame.begin(), frame.end());
    copy.push_back('\0');
    cb(g_record, 13, static_cast<std::int32_t>(frame.size()), copy.data(), 0);
  }
  void Hello() {
    qv::sim::SimServer::Hello hello;
    hello.requiredAgent = 9;
    const int requests = Count("Ew");
    Packet(server.Frame(server.HelloMessage(hello)));
    Frames(3);
    // An installation takes a slice of each frame: frames run until it has ended, in a request
    // for the container or a loaded agent.
    for (int i = 0; i < 200 && Count("Ew") == requests && Word(kAgentModule) == 0; ++i) Frames(1);
  }
  // What the server has queued (a requested container), at a connection's pace.
  void DeliverOutbox() {
    const std::vector<std::string> messages = server.TakeOutbox();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      Packet(server.Frame(messages[i]));
      if (i % 100 == 99) Frames(2);
    }
    Frames(3);
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& m : server.received) n += m.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

int Run(const std::string& libraryPath, const std::string& agentPath, const std::string& keyFile) {
  Checks checks;
  qv::sim::PublisherKeyPair publisher;
  qv::sim::PublisherKeyPair stranger;
  const bool signedModules = !keyFile.empty();
  if (signedModules && (!qv::sim::ParseKeyFile(ReadWholeFile(keyFile), &publisher) || !qv::sim::GenerateKeyPair(&stranger))) {
    std::printf("FAIL  cannot read the publisher key %s\n", keyFile.c_str());
    return 1;
  }
  const std::string agentAsBuilt = ReadWholeFile(agentPath);
  const std::string agent7 = AgentOfVersion(agentAsBuilt, 7);
  const std::string agent9 = AgentOfVersion(agentAsBuilt, 9);
  const std::string agent10 = AgentOfVersion(agentAsBuilt, 10);
  const std::string home = MakeTempFolder("qvmodules");
  if (agent9.empty() || home.empty()) {
    std::printf("FAIL  cannot read the test agent %s or make a folder\n", agentPath.c_str());
    return 1;
  }
  const std::string qv = home + "\\qv\\";
  CreateDirectoryA(qv.c_str(), nullptr);
  CreateDirectoryA((qv + "htm").c_str(), nullptr);
  // The player's agent 7, and a master list that publishes agent 9.
  WriteWholeFile(qv + "qvag.dll", agent7);
  WriteWholeFile(qv + "qvcl.db", "<p> S 2 QVMASTER1 24305 0\r\n" + qv::sim::ModuleRecordLine('A', 9, agent9) +
                                     "\r\n<p> S 3 QVMASTER2 24305 0\r\n");

  qv::sim::SimGame game;
  g_game = &game;
  game.SetCvar("fs_homepath", home);
  game.SetCvar("cl_quorvex", "1");
  BuildRecord(kGameMagic, "E2EModules-0001");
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
  {
    checks.Expect(game.Printed("Quorvex Client (v1.034 | A7) Enabled"), "banner: " + game.Transcript());
    checks.Expect(Word(kAgentModule) != 0, "no agent loaded");
    checks.Expect(host.server.KeyKnown(), "the server did not learn the key");
    checks.End("start-up with the player's agent 7 loaded");
  }

  const int playerLoads = Lines(qv + "qvag.dll.loaded");
  std::string tampered = qv::sim::PackModule(agent9);
  const std::size_t digit = tampered.find("<p>", tampered.find("<p>") + 3) + 100;
  tampered[digit] = tampered[digit] == '0' ? '1' : '0';
  struct Refused {
    const char* what;
    std::string container;
  };
  std::vector<Refused> refused = {
      {"a container with one digit of its data changed", tampered},
      {"a container of another agent than the master list publishes", qv::sim::PackModule(agent10)},
  };
  const std::string plain = qv::sim::PackModule(agent9);
  const std::string published =
      signedModules ? qv::sim::SignContainer(plain, publisher, 'A', 9, agent9) : plain;
  if (signedModules) {
    const std::string line = qv::sim::SignatureLineOf(qv::sim::SignModule(publisher, 'A', 9, agent9));
    const std::size_t end = plain.find("</body>");
    refused.push_back({"an unsigned container", plain});
    refused.push_back({"a container signed by another key", qv::sim::SignContainer(plain, stranger, 'A', 9, agent9)});
    refused.push_back({"a container signed for another version", qv::sim::SignContainer(plain, publisher, 'A', 10, agent9)});
    refused.push_back({"a container whose signature is after the data", plain.substr(0, end) + line + plain.substr(end)});
    refused.push_back({"a container signed twice", qv::sim::SignContainer(published, publisher, 'A', 9, agent9)});
  }
  int requests = 0;
  for (const Refused& r : refused) {
    WriteWholeFile(qv + "htm\\wa000009.htm", r.container);
    host.Hello();
    ++requests;
    checks.Expect(host.Count("Ew 9 0") == requests, "the container was not asked for again");
    checks.Expect(Word(kAgentModule) == 0, "an agent is loaded");
    checks.Expect(!Exists(qv + "dll\\wa000009.dll"), "a module file was left in dll");
    checks.Expect(!Exists(qv + "dll\\wa000009.dll.loaded"), "the module was loaded");
    checks.Expect(Lines(qv + "qvag.dll.loaded") == playerLoads, "qvag.dll was loaded again");
    checks.End(std::string("refused and never loaded: ") + r.what);
  }

  DeleteFileA((qv + "htm\\wa000009.htm").c_str());
  host.server.PublishContainer('A', 9, published);
  host.Hello();
  {
    const std::vector<std::string> outbox = host.server.outbox;
    checks.Expect(host.Count("Ew 9 0") == requests + 1, "no request for the container");
    checks.Expect(outbox.size() > 2 && outbox[0][0] == 'G', "the server queued no transfer");
    host.DeliverOutbox();
    checks.Expect(ReadWholeFile(qv + "htm\\wa000009.htm") == published,
                  "the delivered container is not in htm");
    checks.End("the published container requested and delivered over 'G'/'H' (" + std::to_string(outbox.size() - 1) +
               " chunks)");
  }
  host.Hello();
  {
    checks.Expect(Word(kAgentModule) != 0, "no agent loaded");
    checks.Expect(ReadWholeFile(qv + "qvag.dll") == agent9, "qvag.dll is not agent 9");
    checks.Expect(Lines(qv + "qvag.dll.loaded") == playerLoads + 1, "qvag.dll loaded " +
                      std::to_string(Lines(qv + "qvag.dll.loaded") - playerLoads) + " times");
    checks.End("verified, installed as qvag.dll and loaded");
  }
  host.Hello();
  {
    checks.Expect(host.Count("Dw AUTH") == 1, std::to_string(host.Count("Dw AUTH")) + " acknowledgements");
    checks.Expect(host.server.Authorized(), "the server did not take the acknowledgement");
    game.ClearRecords();
    host.cb(g_record, 14, 6, const_cast<char*>("qv_ver"), 0);
    host.Frames(2);
    checks.Expect(game.Printed("Quorvex Client (v1.034 | A9) Enabled"), "banner: " + game.Transcript());
    checks.End("the next hello authorizes the client with agent 9");
  }
  return checks.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: module_host PATH\\qvcl.dll PATH\\qvtestagent.dll [KEYFILE]\n");
    return 2;
  }
  return Run(argv[1], argv[2], argc > 3 ? argv[3] : "");
}
