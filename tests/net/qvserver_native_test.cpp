// The qvserver program over a real loopback socket, with a test socket playing the client's part
// of the frames: the key reply opens a session and brings the hello with the command line's
// versions and numbers; the acknowledgement under the derived token authorizes it and brings the
// rule set from its file; an upload is reassembled, checked and saved; a second peer address is a
// session of its own; hostile datagrams are refused and counted. Every run is bounded by
// --seconds and stopped by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "support/seeded_md5.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"
#include "testing/loopback_program.h"
#include "testing/temp_dir.h"

#ifdef QV_SERVER_PROGRAM_PATH

namespace {

// One qvserver process on a free port, bounded to 60 s.
class ServerProcess : public qv::testing::ProgramProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& extra) : ProgramProcess(Arguments(extra)) {}

 private:
  static std::vector<std::string> Arguments(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {QV_SERVER_PROGRAM_PATH, "--port", "0", "--seconds", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

using Peer = qv::testing::LoopbackPeer;

constexpr std::uint32_t kKey = 0x5EC2E7A1u;

std::string PlainFrame(const std::string& message, std::uint32_t key = kKey) {
  std::string frame = "QV_P";
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((key >> (8 * i)) & 0xFF);
  return frame + message;
}

// The key reply: 'J', the key little-endian, the player's guid and its NUL.
std::string KeyReply(std::uint32_t key = kKey) {
  std::string m = "J";
  for (int i = 0; i < 4; ++i) m += static_cast<char>((key >> (8 * i)) & 0xFF);
  return m + "0123456789ABCDEF0123456789ABCDEF" + '\0';
}

// An authorized frame's message, descrambled with the token (its check is the server's concern).
std::string Unscramble(const std::string& frame, const std::string& token) {
  std::string m = frame.substr(10);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(m[i] ^ token[i % token.size()]);
  return m;
}

TEST(QvServerProgram, GreetsAuthorizesSendsItsRulesAndSavesACheckedUpload) {
  qv::testing::TempDir dir;
  dir.Write("rules.txt", "1 cl_maxfps in 30 125\n2\n");
  dir.Write("uploads/.keep", "");
  ServerProcess server({"--client", "1034", "--agent", "8", "--build", "2077", "--numbers", "11,22,33,44", "--rules",
                        dir.File("rules.txt"), "--uploads", dir.File("uploads")});
  ASSERT_GT(server.Port(), 0) << server.Log();
  Peer player(server.Port());

  player.Send(PlainFrame(KeyReply()));
  const std::string hello = player.Receive();
  EXPECT_EQ(hello, PlainFrame("CS 2077 1034 8 11 22 33 44 0123456789ABCDEF0123456789ABCDEF")) << server.Log();

  const std::string token = qv::sim::SimServer::DeriveToken(11, 22, 33, 44);
  player.Send(qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0', token));
  const std::string rules = player.Receive();
  ASSERT_GE(rules.size(), 10u) << server.Log();
  EXPECT_EQ(rules.substr(0, 4), "QV_E");
  EXPECT_EQ(Unscramble(rules, token), "K1 cl_maxfps in 30 125\n2\n");
  EXPECT_TRUE(server.WaitLines("authorized", 1, 3000));

  // An upload of 2500 bytes: its announcement, then its three chunks out of order.
  std::string shot(2500, '\0');
  std::mt19937 random(15);
  for (char& c : shot) c = static_cast<char>(random());
  const std::string digest = qv::HexDigest(shot.data(), static_cast<std::uint32_t>(shot.size()), 0);
  player.Send(qv::sim::SimServer::AuthorizedFrame("G2500 " + digest + " A..\\shots/shot0001.png" + '\0', token));
  for (const std::uint32_t chunk : {2u, 0u, 1u}) {
    std::string m = "H";
    m += static_cast<char>(chunk >> 8);
    m += static_cast<char>(chunk & 0xFF);
    m += 'A';
    m += shot.substr(chunk * 1024, 1024);
    player.Send(qv::sim::SimServer::AuthorizedFrame(m, token));
  }
  ASSERT_TRUE(server.WaitLines("matches; saved", 1, 3000)) << server.Log();
  // The peer's name cannot leave the uploads folder.
  EXPECT_EQ(dir.Read("uploads/A-shot0001.png"), shot);

  // A second address is a session of its own, greeted afresh.
  Peer other(server.Port());
  other.Send(PlainFrame(KeyReply(0x01020304u), 0x01020304u));
  EXPECT_EQ(other.Receive(), PlainFrame("CS 2077 1034 8 11 22 33 44 0123456789ABCDEF0123456789ABCDEF", 0x01020304u));

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("stopped: 2 sessions, 7 frames; refused oversized 0, malformed 0, bad check 0"),
            std::string::npos)
      << server.Log();
}

TEST(QvServerProgram, RefusesHostileDatagramsWithCountedReasonsAndStaysAlive) {
  ServerProcess server({"--max-sessions", "2"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  Peer player(server.Port());
  std::mt19937 random(1515);
  int malformed = 0;
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 25; ++i) {
      std::string bytes(random() % 1400, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      if (i % 5 == 0 && bytes.size() > 12) bytes.replace(0, 4, "QV_E");  // a frame's start, its length wrong
      if (bytes.size() >= 10 && bytes.compare(0, 4, "QV_E") == 0) bytes[8] = static_cast<char>(0xFF);
      ++malformed;
      player.Send(bytes);
    }
    ASSERT_TRUE(server.WaitLines(": not a frame", malformed, 5000)) << batch;
  }
  // A frame of the right shape whose check fails, and sessions beyond the limit.
  std::string forged = qv::sim::SimServer::AuthorizedFrame("Dw AUTH", "");
  forged[4] = static_cast<char>(forged[4] ^ 1);
  player.Send(forged);
  ASSERT_TRUE(server.WaitLines("check does not match", 1, 3000));
  Peer second(server.Port()), third(server.Port());
  second.Send(PlainFrame(KeyReply()));
  EXPECT_FALSE(second.Receive().empty());
  third.Send(PlainFrame(KeyReply()));
  ASSERT_TRUE(server.WaitLines("sessions held", 1, 3000)) << server.Log();
  EXPECT_TRUE(third.Receive(200).empty());

  // Still alive: the first player's session is greeted.
  player.Send(PlainFrame(KeyReply()));
  EXPECT_FALSE(player.Receive().empty());
  // An announced upload of 4 GiB reserves nothing and is logged as a problem.
  const std::string token = qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004);
  player.Send(qv::sim::SimServer::AuthorizedFrame(
      "G4294967295 " + std::string(32, 'A') + " Bhuge.png" + '\0', token));
  EXPECT_TRUE(server.WaitLines("beyond the upload limit", 1, 3000)) << server.Log();

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("stopped: 2 sessions, 3 frames; refused oversized 0, malformed " +
                              std::to_string(malformed) + ", bad check 1, sessions full 1"),
            std::string::npos)
      << server.Log().substr(server.Log().rfind("qvserver: "));
}

// The client itself on the other end: its frames, as the game would send them, go over a real
// socket to the program, and the program's frames come back through cb 13. The hello authorizes
// it, and the rule set it then receives is enforced against the game's cvar.
TEST(QvServerProgram, TheClientIsGreetedAuthorizedAndHeldToTheRulesOverARealSocket) {
  qv::testing::TempDir dir;
  dir.Write("rules.txt", "1 cl_maxfps in 30 125\n2\n");
  ServerProcess server({"--client", "1034", "--agent", "7", "--rules", dir.File("rules.txt")});
  ASSERT_GT(server.Port(), 0) << server.Log();

  qv::testing::ClientHarness h;
  qv::testing::InstallTestAgent(h.dir);
  h.game.SetCvar("cl_maxfps", "333");
  h.Start();
  h.Join();
  Peer game(server.Port());
  std::size_t forwarded = 0;
  for (int round = 0; round < 40; ++round) {
    for (; forwarded < h.game.packets.size(); ++forwarded)
      game.Send(std::string(h.game.packets[forwarded].begin(), h.game.packets[forwarded].end()));
    for (std::string frame = game.Receive(100); !frame.empty(); frame = game.Receive(20))
      h.Packet(qv::testing::Bytes(frame));
    h.RunFor(100);
    if (h.game.Transcript().find("Cvar Violation") != std::string::npos) break;
  }
  EXPECT_TRUE(h.game.Printed("QV Server S v2.051 (A7 C1.034)")) << h.game.Transcript();
  EXPECT_TRUE(h.client.link.authToken.c_str()[0] != '\0') << "authorized";
  EXPECT_TRUE(h.game.Printed("^3Cvar Violation: cl_maxfps = 333 must be INSIDE 30 to 125")) << h.game.Transcript()
                                                                                           << server.Log();
  server.Stop();
  EXPECT_NE(server.Log().find("authorized"), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("rule set"), std::string::npos);
  EXPECT_NE(server.Log().find("refused oversized 0, malformed 0, bad check 0"), std::string::npos) << server.Log();
}

}  // namespace

#endif  // QV_SERVER_PROGRAM_PATH
