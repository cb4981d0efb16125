// The server's hello against a real agent module: versions, the assigned identity, the banner,
// the old-version notice, the auto-exec request and the switch to authorized framing, checked
// by the reference server decoding the client's frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using sim::SimServer;
using testing::ClientHarness;

// Each test gets a client that has already started with the test agent and joined, so a test body
// begins at the point where the hello arrives. Tests that need another agent, or none, build their
// own harness instead.
class HelloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent must be in place before Start, because the client loads it and reads its version
    // during start-up.
    testing::InstallTestAgent(h.dir);
    server.Attach(h.game);
    h.Start();
    h.Join();
    server.TakeMessages();
    // Start-up prints lines too; they are dropped here because the tests compare the printed lines
    // and count them exactly.
    h.game.ClearRecords();
  }
  void Send(const std::string& frame) {
    std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    h.Packet(bytes, 0);
    // The packet is handled by the frames that run here, so a caller can check the results as soon
    // as Send returns.
    h.RunFor(200);
  }
  void SendHello(const SimServer::Hello& hello) { Send(server.Frame(server.HelloMessage(hello))); }
  // The received messages that start with text.
  std::vector<sim::ReceivedMessage> Received(const std::string& text) const {
    std::vector<sim::ReceivedMessage> found;
    for (const auto& m : server.received) {
      // Searching backwards from position 0 can match only at position 0, which makes this a
      // prefix test.
      if (m.message.rfind(text, 0) == 0) found.push_back(m);
    }
    return found;
  }
  ClientHarness h;
  // Declared after h, so it is destroyed first, while the game it is attached to still exists.
  SimServer server;
};

TEST_F(HelloTest, AgentIsLoadedAndStartedAtStartUp) {
  EXPECT_EQ(h.client.modules.agentVersion, 7);
  EXPECT_NE(h.Context()->agentModule, nullptr);
}

TEST_F(HelloTest, MatchingVersionsAuthorizeTheClient) {
  EXPECT_TRUE(server.KeyKnown());
  SimServer::Hello hello;
  SendHello(hello);
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"QV Server assigned guid = 0123456789ABCDEF0123456789ABCDEF",
                                                 "QV Server S v2.051 (A7 C1.034)"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.Context()->authNumbers[i], static_cast<std::int32_t>(hello.numbers[i]));
  const auto acks = Received("Dw AUTH");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].kind, 'E');
  EXPECT_TRUE(acks[0].checkOk);
  EXPECT_EQ(acks[0].message, std::string("Dw AUTH") + '\0');
  EXPECT_TRUE(server.Authorized());
  EXPECT_EQ(std::string(h.client.link.authToken.c_str()), server.AuthToken());
  EXPECT_STREQ(h.client.modules.assignedGuid.c_str(), "0123456789ABCDEF0123456789ABCDEF");

  // From now on every message travels authorized, except the key reply.
  server.received.clear();
  h.Line("qv_Plist");
  h.RunFor(100);
  Send(server.Plain("Ahello"));  // the server's own frames may be plain or authorized
  Send(
      "QV_P\x01\x01\x01\x01"
      "Awrong key");
  ASSERT_FALSE(server.received.empty());
  for (const auto& m : server.received) {
    if (m.message[0] == 'J') {
      EXPECT_EQ(m.kind, 'P') << "the key reply stays plain";
    } else {
      EXPECT_EQ(m.kind, 'E') << m.message;
      EXPECT_TRUE(m.checkOk) << m.message;
    }
  }
  EXPECT_EQ(Received("BD ").size(), 1u);
  EXPECT_EQ(Received("J").size(), 1u);
  EXPECT_TRUE(h.game.Printed("hello"));

  Send(server.Authorized("Aauthorized text"));
  EXPECT_TRUE(h.game.Printed("authorized text"));
}

TEST_F(HelloTest, BannerOncePerServerAndTokenRenewedForANewOne) {
  SimServer::Hello hello;
  SendHello(hello);
  // An identical hello must print neither line again.
  SendHello(hello);
  EXPECT_EQ(h.game.CountPrinted("QV Server S v2.051 (A7 C1.034)"), 1);
  EXPECT_EQ(h.game.CountPrinted("QV Server assigned guid = 0123456789ABCDEF0123456789ABCDEF"), 1);
  // Copied into a string of its own, because the next hello replaces the token held by the client.
  const std::string firstToken = h.client.link.authToken.c_str();

  SimServer::Hello other;
  other.numbers[0] = 5005;
  other.build = 3007;
  SendHello(other);
  EXPECT_EQ(h.game.CountPrinted("QV Server S v3.007 (A7 C1.034)"), 0) << "within two minutes of the last banner";
  EXPECT_NE(std::string(h.client.link.authToken.c_str()), firstToken);
  // Only the first number was changed, so the other three are still the defaults of Hello.
  EXPECT_EQ(std::string(h.client.link.authToken.c_str()), SimServer::DeriveToken(5005, 2002, 3003, 4004));

  // One millisecond more than two minutes (120000 ms), so the banner may be printed again. The
  // number changed next makes this a new hello and not a repeat.
  h.platform.AdvanceTick(120001);
  other.numbers[0] = 6006;
  SendHello(other);
  EXPECT_EQ(h.game.CountPrinted("QV Server S v3.007 (A7 C1.034)"), 1);
}

TEST_F(HelloTest, MismatchingVersionsLeaveTheFramingPlain) {
  SimServer::Hello hello;
  // The test agent is version 7, so a required 8 cannot match.
  hello.requiredAgent = 8;
  SendHello(hello);
  EXPECT_TRUE(h.client.link.authToken.Empty());
  EXPECT_TRUE(Received("Dw").empty()) << "no acknowledgement";
  h.Line("qv_Plist");
  h.RunFor(100);
  ASSERT_FALSE(server.received.empty());
  EXPECT_EQ(server.received.back().kind, 'P');
}

TEST_F(HelloTest, OldServerNoticeIsBroadcast) {
  SimServer::Hello hello;
  // Both required versions lie below the client's own 1.034 and A7, and both turn up in the
  // notice: 1033 as C1.033 and 5 as A5.
  hello.requiredClient = 1033;
  hello.requiredAgent = 5;
  SendHello(hello);
  const std::string notice = "^7Quorvex Reports QV Server Running Old Version C1.033 A5";
  EXPECT_TRUE(h.game.Printed("^3" + notice)) << h.game.Transcript();
  ASSERT_FALSE(h.game.extensionCommands.empty());
  EXPECT_EQ(h.game.extensionCommands.back().name, "cmd");
  // The same notice goes out twice with different openings: ^3 on the local console, and the ^1
  // heading in the say command.
  EXPECT_EQ(h.game.extensionCommands.back().arguments, "say ^1Quorvex Notice: " + notice);
  EXPECT_STREQ(h.Context()->messagePrefix, "^5Quorvex Client");
}

TEST_F(HelloTest, MissingIdentityAndAutoexec) {
  h.client.settings.autoExec.Set("server.cfg");
  SimServer::Hello hello;
  // With no identity in the hello the client stores "?" and prints no line about it.
  hello.guid.clear();
  SendHello(hello);
  SendHello(hello);
  EXPECT_STREQ(h.client.modules.assignedGuid.c_str(), "?");
  EXPECT_EQ(h.game.Transcript().find("assigned guid"), std::string::npos);
  ASSERT_EQ(h.game.extensionCommands.size(), 1u) << "the auto-exec runs on the first hello only";
  EXPECT_EQ(h.game.extensionCommands[0].name, "cmd");
  EXPECT_EQ(h.game.extensionCommands[0].arguments, "exec server.cfg");
  EXPECT_TRUE(h.client.modules.autoexecDone);
}

// Uses no fixture, since HelloTest would install an agent; the version then counts as 0 and shows
// as A0.
TEST(HelloWithoutAgent, VersionZeroAndNoAgentModule) {
  ClientHarness h;
  h.Start();
  EXPECT_EQ(h.client.modules.agentVersion, 0);
  EXPECT_EQ(h.Context()->agentModule, nullptr);
  EXPECT_TRUE(h.game.Printed("Quorvex Client (v1.034 | A0) Enabled"));
}

TEST(HelloAgentVersion, TheAgentsOwnVersionDecides) {
  ClientHarness h;
  testing::InstallTestAgent(h.dir);
  // Set before Start, because the version is taken when the agent is loaded.
  h.game.SetCvar("test_agent_version", "12");
  SimServer server;
  server.Attach(h.game);
  h.Start();
  h.Join();
  EXPECT_EQ(h.client.modules.agentVersion, 12);
  SimServer::Hello hello;
  // The default hello matches agent 7, so being authorized here shows that the client compares the
  // 12 its agent reported.
  hello.requiredAgent = 12;
  std::string frame = server.Plain(server.HelloMessage(hello));
  h.Packet(std::vector<std::uint8_t>(frame.begin(), frame.end()));
  h.RunFor(200);
  EXPECT_TRUE(server.Authorized());
}

}  // namespace
}  // namespace qv
