// New agent and client versions through the server's hello: the client asks for a container,
// the reference server delivers it, the client unpacks it, checks it against the master list and
// installs it; a version the master list does not vouch for is never loaded as code, and failing
// installations report distress. The test modules record every load of their files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/module_install.h"
#include "sim/module_pack.h"
#include "sim/sim_server.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"
#include "testing/server_messages.h"

namespace qv {
namespace {

using sim::ModuleRecordLine;
using sim::PackModule;
using sim::SimServer;
using testing::ClientHarness;
using testing::LoadCount;
using testing::TestAgentBytes;
using testing::TestClientBytes;

class InstallTest : public ::testing::Test {
 protected:
  // A client with the test agent (version 7) as the player installed it, and a master list that
  // publishes the given records.
  void Start(const std::vector<std::string>& records) {
    std::string list = "<p> S 2 QVMASTER1 24305 0\r\n";
    for (const std::string& r : records) list += r + "\r\n";
    list += "<p> S 3 QVMASTER2 24305 0\r\n<p> S 1 QVMASTER3 24305 0\r\n";
    h.dir.Write("qv/qvcl.db", list);
    testing::InstallTestAgent(h.dir);
    testing::JoinSettled(h, server);
  }
  void Send(const std::string& message) { testing::SendServerMessage(h, server, message); }
  void Hello(std::int32_t agent, std::int32_t client = 1034) { testing::SendHello(h, server, agent, client); }
  // Whatever the server has queued for the client (a requested container).
  void DeliverOutbox() {
    for (const std::string& m : server.TakeOutbox()) Send(m);
  }
  std::vector<std::string> Messages(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& m : server.received) {
      if (m.message.rfind(prefix, 0) == 0) found.push_back(m.message.substr(0, m.message.find('\0')));
    }
    return found;
  }
  int Agent() const { return h.client.modules.agentVersion; }
  // What the test agent recorded of the last command it was given.
  std::string LastAgentCommand() const {
    for (auto it = h.game.executed.rbegin(); it != h.game.executed.rend(); ++it) {
      if (it->name == "test_agent_last") return it->arguments;
    }
    return "";
  }

  ClientHarness h;
  SimServer server;
};

TEST_F(InstallTest, ARequiredAgentIsRequestedDeliveredInstalledAndAuthorizes) {
  const std::string agent9 = TestAgentBytes(9);
  ASSERT_FALSE(agent9.empty());
  Start({ModuleRecordLine('A', 9, agent9)});
  server.PublishContainer('A', 9, PackModule(agent9));
  ASSERT_EQ(Agent(), 7);

  Hello(9);
  EXPECT_EQ(Messages("Ew"), (std::vector<std::string>{"Ew 9 0"}));
  EXPECT_EQ(h.Context()->agentModule, nullptr);
  EXPECT_FALSE(h.dir.Exists("qv/qvag.dll")) << "the old agent is removed";
  EXPECT_FALSE(server.Authorized());

  DeliverOutbox();
  EXPECT_TRUE(h.dir.Read("qv/htm/wa000009.htm") == PackModule(agent9));
  Hello(9);  // installs from the container
  EXPECT_EQ(Agent(), 9);
  EXPECT_NE(h.Context()->agentModule, nullptr);
  EXPECT_TRUE(h.dir.Read("qv/qvag.dll") == agent9);
  EXPECT_TRUE(h.dir.Read("qv/dll/wa000009.dll") == agent9);
  EXPECT_EQ(Messages("Ew").size(), 1u);
  Hello(9);
  EXPECT_TRUE(server.Authorized());
  EXPECT_EQ(Messages("Dw AUTH").size(), 1u);
}

// Files of an unfinished write (SafeFile's temporary files) under qv/ and qv/dll/.
bool HalfFiles(const ClientHarness& h) {
  for (const char* f :
       {"qv/qvag.dll.tmp", "qv/qvclnew.dll.tmp", "qv/dll/wa000009.dll.tmp", "qv/dll/wa000010.dll.tmp"}) {
    if (h.dir.Exists(f)) return true;
  }
  return false;
}

TEST_F(InstallTest, AnInstallationRunsInStepsOverTheFramesAndIsNeverStartedTwice) {
  const std::string agent9 = TestAgentBytes(9);
  Start({ModuleRecordLine('A', 9, agent9)});
  h.dir.Write("qv/htm/wa000009.htm", PackModule(agent9));
  // Every reading of the fine clock is 600 us on: a budget of 1 ms allows one step per frame.
  h.platform.SetMicrosecondsStep(600);
  Hello(9);
  EXPECT_EQ(Agent(), 0) << "not done in the hello's frames";
  int frames = 0;
  while (!h.dir.Exists("qv/qvag.dll.tmp") && frames < 2000) {
    h.Frame(16);
    ++frames;
  }
  Hello(9);  // the same version again while qvag.dll is being written: the installation goes on
  EXPECT_EQ(Agent(), 0);
  while (Agent() != 9 && frames < 2000) {
    h.Frame(16);
    ++frames;
  }
  EXPECT_GT(frames, 10) << "the container, the digests, the inflate and the files went in steps";
  ASSERT_EQ(Agent(), 9);
  EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 1) << "asked its version once: one installation";
  EXPECT_EQ(LoadCount(h.dir, "qv/qvag.dll"), 2) << "the player's agent at start-up, then the installed one";
  EXPECT_TRUE(h.dir.Read("qv/qvag.dll") == agent9);
  EXPECT_FALSE(HalfFiles(h));
  EXPECT_TRUE(Messages("Ew").empty());
  Hello(9);
  EXPECT_TRUE(server.Authorized());
}

TEST_F(InstallTest, AnInstallationEndsWithTheServerOrAHelloForAnotherVersionAndLeavesNoHalfFile) {
  const std::string agent9 = TestAgentBytes(9);
  const std::string agent10 = TestAgentBytes(10);
  Start({ModuleRecordLine('A', 9, agent9), ModuleRecordLine('A', 10, agent10)});
  h.dir.Write("qv/htm/wa000009.htm", PackModule(agent9));
  h.dir.Write("qv/htm/wa000010.htm", PackModule(agent10));
  h.platform.SetMicrosecondsStep(600);
  const auto runUntilWriting = [&](const char* file) {
    for (int i = 0; i < 2000 && !h.dir.Exists(file); ++i) h.Frame(16);
    return h.dir.Exists(file);
  };

  // Leaving the server while the module file is being written.
  Hello(9);
  ASSERT_TRUE(runUntilWriting("qv/dll/wa000009.dll.tmp"));
  h.game.LeaveServer();
  h.RunFor(2000);
  EXPECT_FALSE(HalfFiles(h));
  EXPECT_FALSE(h.dir.Exists("qv/dll/wa000009.dll"));
  EXPECT_EQ(Agent(), 0);
  EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 0);

  // Back on the server: a hello for agent 10 while agent 9 is being installed starts over with 10.
  h.Join();
  h.RunFor(200);
  Hello(9);
  ASSERT_TRUE(runUntilWriting("qv/dll/wa000009.dll.tmp"));
  Hello(10);
  for (int i = 0; i < 2000 && Agent() != 10; ++i) h.Frame(16);
  EXPECT_EQ(Agent(), 10);
  EXPECT_FALSE(h.dir.Exists("qv/dll/wa000009.dll"));
  EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 0);
  EXPECT_TRUE(h.dir.Read("qv/qvag.dll") == agent10);
  EXPECT_FALSE(HalfFiles(h));
  EXPECT_TRUE(Messages("Ew").empty());
}

TEST_F(InstallTest, ContainersAndModulesTheMasterListDoesNotVouchForAreNeverLoaded) {
  const std::string agent9 = TestAgentBytes(9);
  const std::string impostor = TestAgentBytes(10);  // a real agent, but not the published one
  Start({ModuleRecordLine('A', 9, agent9)});

  std::string tampered = PackModule(agent9);
  const std::size_t digit = tampered.find("<p>", tampered.find("<p>") + 3) + 40;
  tampered[digit] = tampered[digit] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
  } cases[] = {
      {"container with one digit changed", "qv/htm/wa000009.htm", tampered},
      {"container of another module", "qv/htm/wa000009.htm", PackModule(impostor)},
      {"module file in dll that is not the published one", "qv/dll/wa000009.dll", impostor},
  };
  const int playerAgentLoads = LoadCount(h.dir, "qv/qvag.dll");  // at start-up
  for (const Case& c : cases) {
    h.dir.Write(c.file, c.bytes);
    server.received.clear();
    Hello(9);
    EXPECT_EQ(Messages("Ew"), (std::vector<std::string>{"Ew 9 0"})) << c.what << ": the container is asked for again";
    EXPECT_EQ(h.Context()->agentModule, nullptr) << c.what;
    EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 0) << c.what;
    EXPECT_EQ(LoadCount(h.dir, "qv/qvag.dll"), playerAgentLoads) << c.what;
    EXPECT_FALSE(h.dir.Exists("qv/dll/wa000009.dll")) << c.what << ": a module that does not match goes";
    std::remove(h.dir.File(c.file).c_str());
  }
}

TEST_F(InstallTest, AnAgentReportingAnotherVersionIsNotInstalled) {
  // The master list publishes this file as version 9, but it reports 10 when asked.
  const std::string agent10 = TestAgentBytes(10);
  Start({ModuleRecordLine('A', 9, agent10)});
  h.dir.Write("qv/htm/wa000009.htm", PackModule(agent10));
  EXPECT_EQ(InstallAgent(h.client, h.Context(), 9, false), -1);
  EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 1) << "asked its version once";
  EXPECT_TRUE(h.dir.Read("qv/qvag.dll") == TestAgentBytes()) << "qvag.dll is still the player's";
  EXPECT_EQ(InstallAgent(h.client, h.Context(), 0, false), -1);
  EXPECT_TRUE(h.game.Printed("Invalid Agent Version Requested: 0"));
}

TEST_F(InstallTest, AVersionPublishedWithAnotherSizeIsAskedForAgain) {
  const std::string agent9 = TestAgentBytes(9);
  Start({ModuleRecordLine('A', 9, agent9 + "x")});
  h.dir.Write("qv/htm/wa000009.htm", PackModule(agent9));
  EXPECT_EQ(InstallAgent(h.client, h.Context(), 9, false), 0);
  EXPECT_FALSE(h.dir.Exists("qv/dll/wa000009.dll"));
  EXPECT_EQ(LoadCount(h.dir, "qv/dll/wa000009.dll"), 0);
}

TEST_F(InstallTest, AnInstalledAgentIsReloadedOnlyWhileItIsThatModule) {
  const std::string agent9 = TestAgentBytes(9);
  Start({ModuleRecordLine('A', 9, agent9)});
  h.dir.Write("qv/htm/wa000009.htm", PackModule(agent9));
  Hello(9);
  ASSERT_EQ(Agent(), 9);
  Send("N78");
  EXPECT_EQ(h.Context()->agentModule, nullptr) << "78 unloads";
  Send("N5 two words");
  EXPECT_EQ(LastAgentCommand(), "5:two words") << "reloaded: the same module";

  Send("N78");
  testing::InstallTestAgent(h.dir, "qv\\qvag.dll", 10);
  std::remove(h.dir.File("qv/qvag.dll.loaded").c_str());
  Send("N5 again");
  EXPECT_EQ(h.Context()->agentModule, nullptr);
  EXPECT_TRUE(h.game.Printed("ERROR loading qvag.dll (A)"));
  EXPECT_EQ(LoadCount(h.dir, "qv/qvag.dll"), 0) << "the replaced file was never loaded";
}

TEST_F(InstallTest, AgentCommands) {
  Start({});
  Send("N5 two words");
  EXPECT_EQ(LastAgentCommand(), "5:two words");
  Send("N12");
  EXPECT_EQ(LastAgentCommand(), "12:");
  Send("N66 do it");
  EXPECT_TRUE(h.game.Printed("ERROR: agent refused the command"));
  EXPECT_EQ(h.client.modules.distressCount, 1);
  Send("N78 ignored");
  EXPECT_EQ(h.Context()->agentModule, nullptr);
  EXPECT_EQ(LastAgentCommand(), "66:do it") << "78 does not reach the agent";
  std::remove(h.dir.File("qv/qvag.dll").c_str());
  Send("N5 x");
  EXPECT_TRUE(h.game.Printed("ERROR loading qvag.dll (A)"));
  EXPECT_EQ(h.client.modules.distressCount, 2);
  // A library without the export `a` in qvag.dll's place.
  std::ifstream other(QV_TEST_MODULE_PATH, std::ios::binary);
  h.dir.Write("qv/qvag.dll", std::string((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>()));
  Send("N5 x");
  EXPECT_TRUE(h.game.Printed("ERROR loading qvag.dll (B)"));
  EXPECT_EQ(h.client.modules.distressCount, 3);
}

TEST_F(InstallTest, UnpublishedVersionsReportDistressFromTheSecondReportOn) {
  Start({});
  for (int i = 1; i <= 6; ++i) {
    if (i > 1) h.platform.AdvanceTick(30001);
    h.game.ClearRecords();
    server.received.clear();
    Hello(9);
    const bool printed = h.game.Printed("QV Client in Distress - Cannot Authenticate with QV Server (A9)");
    EXPECT_EQ(printed, i >= 2) << "report " << i;
    EXPECT_EQ(Messages("PError loading qvag").size(), i >= 5 ? 1u : 0u) << "report " << i;
    // A master request to each master that may be contacted (slots 2 and 3, not 1).
    ASSERT_EQ(h.game.datagrams.size(), 2u) << "report " << i;
    const std::string request(h.game.datagrams[0].bytes.begin(), h.game.datagrams[0].bytes.end());
    EXPECT_EQ(request, "QVMASTER \"" + std::string(h.client.masters.nonce.c_str()) + "\" C" + '\0');
    EXPECT_TRUE(Messages("Ew").empty());
  }
  // Within 30 s of the last report nothing more is reported.
  h.game.ClearRecords();
  Hello(9);
  EXPECT_TRUE(h.game.datagrams.empty());
  EXPECT_EQ(h.client.modules.distressCount, 6);

  // With security off (or on a LAN) nothing is reported at all.
  h.platform.AdvanceTick(30001);
  h.Type("qv_Security 0");
  h.game.ClearRecords();
  Hello(9);
  EXPECT_TRUE(h.game.datagrams.empty());
}

TEST_F(InstallTest, ARequiredClientIsInstalledAsTheNewClientForTheGame) {
  const std::string client1035 = TestClientBytes(1035);
  Start({ModuleRecordLine('C', 1035, client1035), ModuleRecordLine('C', 1036, TestClientBytes(1037))});
  server.PublishContainer('C', 1035, PackModule(client1035));
  EXPECT_EQ(InstallClient(h.client, h.Context(), 1034, false), 1) << "this client's own version";

  Hello(7, 1035);
  EXPECT_EQ(Messages("Fw"), (std::vector<std::string>{"Fw 1035 1034"}));
  DeliverOutbox();
  Hello(7, 1035);
  EXPECT_EQ(h.Context()->newClientPending, 1);
  EXPECT_TRUE(h.dir.Read("qv/qvclnew.dll") == client1035);
  EXPECT_EQ(h.Context()->agentModule, nullptr) << "the agent goes with the old client";
  Hello(7, 1035);
  EXPECT_EQ(Messages("Fw").size(), 1u) << "nothing more is asked while the game swaps clients";

  // A published version whose module reports another one is not handed to the game.
  h.Context()->newClientPending = 0;
  h.dir.Write("qv/htm/wc001036.htm", PackModule(TestClientBytes(1037)));
  EXPECT_EQ(InstallClient(h.client, h.Context(), 1036, false), 0);
  EXPECT_EQ(h.Context()->newClientPending, 0);
  EXPECT_FALSE(h.dir.Exists("qv/qvclnew.dll.tmp"));
  EXPECT_FALSE(h.dir.Exists("qv/dll/wc001036.dll"));
  EXPECT_EQ(InstallClient(h.client, h.Context(), 1040, false), -1) << "unpublished";
}

TEST_F(InstallTest, ALiveTransferHasPriorityAndAStalledOneIsAbandoned) {
  const std::string agent9 = TestAgentBytes(9);
  Start({ModuleRecordLine('A', 9, agent9)});
  const std::string container = PackModule(agent9);
  Send(SimServer::AnnounceMessage("wa000009.htm", container));
  Send(SimServer::ChunkMessage(0, container));
  Hello(9);
  EXPECT_EQ(Agent(), 7) << "nothing happens while the transfer is live";
  EXPECT_TRUE(Messages("Ew").empty());
  h.platform.AdvanceTick(20001);
  Hello(9);
  EXPECT_EQ(h.client.transfer.buffer, nullptr);
  EXPECT_TRUE(h.client.transfer.target.Empty());
  EXPECT_EQ(Messages("Ew"), (std::vector<std::string>{"Ew 9 0"}));
}

}  // namespace
}  // namespace qv
