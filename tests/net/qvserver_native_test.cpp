// The qvserver program over a real loopback socket, with a test socket playing the client's part
// of the frames: the key reply opens a session and brings the hello with the command line's
// versions and numbers; the acknowledgement under the derived token authorizes it and brings the
// rule set from its file; an upload is reassembled, checked and saved; a second peer address is a
// session of its own; hostile datagrams are refused and counted. Every run is bounded by
// --seconds and stopped by the test.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/module_pack.h"
#include "sim/sim_server.h"
#include "support/seeded_md5.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"
#include "testing/fake_display.h"
#include "testing/loopback_program.h"
#include "testing/temp_dir.h"
#include "anticheat_server.h"
#include "relay_datagram.h"
#include "upload_intake.h"
#include "upload_journal.h"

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

// A small picture as a PNG file, written by libpng; noisy pixels barely compress.
std::string PngFile(unsigned width, unsigned height, bool noisy = false) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(width * height * 3);
  std::mt19937 random(width * 7919 + height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(noisy ? random() : i * 7);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The client's upload messages of a file: the announcement and its 1024-byte chunks.
std::vector<std::string> UploadMessages(char tag, const std::string& name, const std::string& file) {
  std::vector<std::string> out;
  out.push_back("G" + std::to_string(file.size()) + " " +
                qv::HexDigest(file.data(), static_cast<std::uint32_t>(file.size()), 0) + " " + tag + name + '\0');
  for (std::uint32_t chunk = 0; chunk * 1024 < file.size(); ++chunk) {
    std::string m = "H";
    m += static_cast<char>(chunk >> 8);
    m += static_cast<char>(chunk & 0xFF);
    m += tag;
    out.push_back(m + file.substr(chunk * 1024, 1024));
  }
  return out;
}

// The file a log line says an upload was saved as, the last one whose name ends with suffix:
// "<yyyymmdd>-<hhmmss>-s<slot>-<player>-<tag>-qv<number>.png".
std::string SavedAs(const std::string& log, const std::string& suffix) {
  std::string found;
  for (std::size_t at = log.find("; saved as "); at != std::string::npos; at = log.find("; saved as ", at + 1)) {
    const std::size_t begin = at + 11;
    const std::string name = log.substr(begin, log.find('\n', begin) - begin);
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found = name;
  }
  return found;
}

TEST(QvServerProgram, GreetsAuthorizesSendsItsRulesAndSavesACheckedUpload) {
  qv::testing::TempDir dir;
  dir.Write("rules.txt", "1 cl_maxfps in 30 125\n2\n");
  dir.Write("uploads/.keep", "");
  ServerProcess server({"--direct", "--client", "1034", "--agent", "8", "--build", "2077", "--numbers", "11,22,33,44",
                        "--rules", dir.File("rules.txt"), "--uploads", dir.File("uploads"), "--schedule",
                        "after 0 s screenshot 0 320 240"});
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

  // The scheduled screenshot request, number 1, and its upload: a PNG of three chunks, its
  // announcement, then the chunks out of order; the gap that chunk 2 shows brings a restart packet
  // for chunk 0 on, which the chunks that follow make needless.
  const std::string request = player.Receive();
  ASSERT_GE(request.size(), 11u) << server.Log();
  EXPECT_EQ(Unscramble(request, token).substr(0, 2), "I0");
  std::string shot = PngFile(30, 30, true);
  ASSERT_GT(shot.size(), 2048u);
  ASSERT_LE(shot.size(), 3072u);
  const std::vector<std::string> upload = UploadMessages('A', "qv000001.png", shot);
  for (const std::size_t m : {0u, 3u, 1u, 2u}) player.Send(qv::sim::SimServer::AuthorizedFrame(upload[m], token));
  ASSERT_TRUE(server.WaitLines("; saved", 1, 3000)) << server.Log();
  EXPECT_EQ(Unscramble(player.Receive(), token), "OPNGA0") << server.Log();
  EXPECT_TRUE(server.Has(": chunk 0 missing when chunk 2 came; asked for it again and what follows (restart 1 of 19)"));
  const std::string saved = SavedAs(server.Log(), "-s0-01234567-A-qv000001.png");
  EXPECT_TRUE(std::regex_match(saved, std::regex(R"(\d{8}-\d{6}-s0-01234567-A-qv000001\.png)"))) << server.Log();
  EXPECT_EQ(dir.Read("uploads/" + saved), shot);

  // A second address is a session of its own, greeted afresh.
  Peer other(server.Port());
  other.Send(PlainFrame(KeyReply(0x01020304u), 0x01020304u));
  EXPECT_EQ(other.Receive(), PlainFrame("CS 2077 1034 8 11 22 33 44 0123456789ABCDEF0123456789ABCDEF", 0x01020304u));

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("stopped: 2 sessions, 7 frames, 5 answers, 0 replies, 1 uploads; refused oversized 0, "
                              "malformed 0, bad check 0"),
            std::string::npos)
      << server.Log();
}

TEST(QvServerProgram, RefusesHostileDatagramsWithCountedReasonsAndStaysAlive) {
  ServerProcess server({"--direct", "--max-sessions", "2", "--refusal-lines", "0"});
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
  // An announced upload of 4 GiB that answers no request reserves nothing and is refused.
  const std::string token = qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004);
  player.Send(qv::sim::SimServer::AuthorizedFrame("G4294967295 " + std::string(32, 'A') + " Bhuge.png" + '\0', token));
  EXPECT_TRUE(server.WaitLines("huge.png: it answers no screenshot request", 1, 3000)) << server.Log();

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find(
                "stopped: 2 sessions, 3 frames, 2 answers, 0 replies, 0 uploads; refused oversized 0, malformed " +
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
  ServerProcess server({"--direct", "--client", "1034", "--agent", "7", "--rules", dir.File("rules.txt")});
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
  EXPECT_TRUE(h.game.Printed("^3Cvar Violation: cl_maxfps = 333 must be INSIDE 30 to 125"))
      << h.game.Transcript() << server.Log();
  server.Stop();
  EXPECT_NE(server.Log().find("authorized"), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("rule set"), std::string::npos);
  EXPECT_NE(server.Log().find("refused oversized 0, malformed 0, bad check 0"), std::string::npos) << server.Log();
}

// The game server's side of the relay: one socket, whose port the program is told to trust, that
// sends relay datagrams and reads the program's answers as relay datagrams.
class Relay {
 public:
  Relay() : peer_(0) {}
  int Port() const { return peer_.Port(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
  void Aim(int port) { peer_.Aim(port); }
  void Send(char kind, const qv::tools::RelayPlayer& player, const std::string& payload = "") {
    std::string d;
    ASSERT_TRUE(qv::tools::BuildRelayDatagram(kind, player, payload, d));
    peer_.Send(d);
  }
  void Raw(const std::string& bytes) { peer_.Send(bytes); }
  // The next answer within ms: the player it is for and the frame; false when none came.
  bool Receive(qv::tools::RelayPlayer& player, std::string& frame, int ms = 3000) {
    std::string bytes;
    if (!peer_.Receive(bytes, ms)) return false;
    qv::tools::RelayDatagram d;
    EXPECT_EQ(qv::tools::ParseRelayDatagram(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), d),
              qv::tools::RelayRefusal::kNone);
    EXPECT_EQ(d.kind, 'F');
    player = d.player;
    frame.assign(reinterpret_cast<const char*>(d.payload), d.payloadLength);
    return true;
  }

 private:
  Peer peer_;
};

qv::tools::RelayPlayer Player(std::uint8_t slot, std::uint16_t port, std::uint32_t address = 0x7F000001u) {
  qv::tools::RelayPlayer p;
  p.slot = slot;
  p.address = address;
  p.port = port;
  return p;
}

// One relayed session per slot: frames of two players interleave, each answer comes back tagged
// with its own player; a join resets a slot, a leave ends it, and a frame from another address in
// a held slot starts a fresh session there.
TEST(QvServerProgram, RelaysEachPlayersFramesToItsOwnSessionAndTagsTheAnswers) {
  qv::testing::TempDir dir;
  dir.Write("rules.txt", "1 cl_maxfps in 30 125\n2\n");
  Relay relay;
  ServerProcess server({"--relay", relay.Address(), "--numbers", "11,22,33,44", "--rules", dir.File("rules.txt")});
  ASSERT_GT(server.Port(), 0) << server.Log();
  relay.Aim(server.Port());
  const qv::tools::RelayPlayer a = Player(3, 27005), b = Player(7, 27006, 0x7F000002u);
  const std::string greeting = "CS 2051 1034 7 11 22 33 44 0123456789ABCDEF0123456789ABCDEF";
  relay.Send('J', a);
  relay.Send('J', b);
  relay.Send('F', b, PlainFrame(KeyReply(0xBBBBBBBBu), 0xBBBBBBBBu));
  relay.Send('F', a, PlainFrame(KeyReply(0xAAAAAAAAu), 0xAAAAAAAAu));
  std::map<int, std::string> answers;
  qv::tools::RelayPlayer to;
  std::string frame;
  for (int i = 0; i < 2 && relay.Receive(to, frame); ++i) {
    EXPECT_TRUE(to == a || to == b) << int(to.slot);
    answers[to.slot] = frame;
  }
  EXPECT_EQ(answers[3], PlainFrame(greeting, 0xAAAAAAAAu)) << server.Log();
  EXPECT_EQ(answers[7], PlainFrame(greeting, 0xBBBBBBBBu));

  const std::string token = qv::sim::SimServer::DeriveToken(11, 22, 33, 44);
  relay.Send('F', a, qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0', token));
  ASSERT_TRUE(relay.Receive(to, frame)) << server.Log();
  EXPECT_TRUE(to == a);
  EXPECT_EQ(Unscramble(frame, token), "K1 cl_maxfps in 30 125\n2\n");

  // Slot 7 leaves; its next player (another port) is a new session, greeted under its own key.
  relay.Send('L', b);
  ASSERT_TRUE(server.WaitLines("slot 7 127.0.0.2:27006 left; session ended", 1, 3000)) << server.Log();
  const qv::tools::RelayPlayer c = Player(7, 27007);
  relay.Send('F', c, PlainFrame(KeyReply(0xCCCCCCCCu), 0xCCCCCCCCu));
  ASSERT_TRUE(relay.Receive(to, frame));
  EXPECT_TRUE(to == c);
  EXPECT_EQ(frame, PlainFrame(greeting, 0xCCCCCCCCu));
  // Slot 3 taken over by another address without a join: the authorized session does not carry
  // over, the newcomer is greeted plainly.
  const qv::tools::RelayPlayer d = Player(3, 27008);
  relay.Send('F', d, PlainFrame(KeyReply(0xDDDDDDDDu), 0xDDDDDDDDu));
  ASSERT_TRUE(relay.Receive(to, frame));
  EXPECT_TRUE(to == d);
  EXPECT_EQ(frame, PlainFrame(greeting, 0xDDDDDDDDu));
  EXPECT_TRUE(server.WaitLines("slot 3 127.0.0.1:27005 replaced by slot 3 127.0.0.1:27008; session ended", 1, 3000))
      << server.Log();

  server.Type("sessions");
  EXPECT_TRUE(server.WaitLines("console: 2 sessions", 1, 3000)) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("stopped: 4 sessions, 5 frames, 5 answers"), std::string::npos) << server.Log();
}

// Only the relay is heard: frames straight from a peer, and relay datagrams that are not of the
// form, are refused with their reasons counted exactly, among a burst of random ones.
TEST(QvServerProgram, RefusesWhatTheRelayDidNotVouchForAndMalformedRelayDatagrams) {
  Relay relay;
  ServerProcess server({"--relay", relay.Address(), "--refusal-lines", "0"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  relay.Aim(server.Port());
  Peer stranger(server.Port());
  stranger.Send(PlainFrame(KeyReply()));
  ASSERT_TRUE(server.WaitLines(": not a relay", 1, 3000)) << server.Log();
  EXPECT_TRUE(stranger.Receive(200).empty());

  std::string joined;
  ASSERT_TRUE(qv::tools::BuildRelayDatagram('J', Player(1, 5), "", joined));
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"QVR1F", "short"},
      {"QVR2" + joined.substr(4), "bad magic"},
      {joined.substr(0, 4) + "X" + joined.substr(5), "unknown kind"},
      {joined.substr(0, 5) + '\x40' + joined.substr(6), "bad slot"},
      {joined + "x", "bad payload"},
      {joined.substr(0, 4) + "F" + joined.substr(5), "bad payload"},
  };
  for (const auto& c : cases) relay.Raw(c.bytes);
  ASSERT_TRUE(server.WaitLines("bad payload", 2, 3000)) << server.Log();
  for (const auto& c : cases) EXPECT_TRUE(server.Count(std::string(": ") + c.reason) >= 1) << c.reason;

  // Random datagrams from the relay: random bytes, and valid headers with random frames behind.
  std::mt19937 random(2015);
  long notFrames = 0, shortOnes = 1, magic = 1;
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 30; ++i) {
      std::string bytes(random() % 1400, '\0');
      for (char& ch : bytes) ch = static_cast<char>(random());
      if (i % 2 == 0) {
        std::string framed;
        bytes.insert(0, "QV_");  // a frame's start, its kind and length most likely wrong
        if (bytes.size() >= 10 && bytes[3] == 'E') bytes[8] = static_cast<char>(0xFF);
        if (bytes.size() >= 4 && bytes[3] == 'P') bytes[3] = 'X';
        ASSERT_TRUE(
            qv::tools::BuildRelayDatagram('F', Player(static_cast<std::uint8_t>(random() % 64), 9), bytes, framed));
        ++notFrames;
        relay.Raw(framed);
      } else {
        if (bytes.size() >= 4) bytes[0] = 'X';
        bytes.size() < 12 ? ++shortOnes : ++magic;
        relay.Raw(bytes);
      }
    }
    ASSERT_TRUE(server.WaitLines(": not a frame", static_cast<std::size_t>(notFrames), 5000)) << batch;
  }
  ASSERT_TRUE(server.WaitLines(": bad magic", static_cast<std::size_t>(magic), 5000));
  // Still serving: a relayed player is greeted.
  relay.Send('F', Player(2, 6), PlainFrame(KeyReply()));
  qv::tools::RelayPlayer to;
  std::string frame;
  EXPECT_TRUE(relay.Receive(to, frame)) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("stopped: 1 sessions, 1 frames, 1 answers, 0 replies, 0 uploads; refused oversized 0, "
                              "malformed " +
                              std::to_string(notFrames) + ", bad check 0, sessions full 0, not a relay 1, short " +
                              std::to_string(shortOnes) + ", bad magic " + std::to_string(magic) +
                              ", unknown kind 1, bad slot 1, bad payload 2"),
            std::string::npos)
      << server.Log().substr(server.Log().rfind("qvserver: "));
}

// A flood from a stranger makes a few lines: the first 20 refusals of a window one by one, the
// rest summed up when it ends; the count in the last line is exact. The relay's greeted player
// afterwards shows that the whole flood was read.
TEST(QvServerProgram, AFloodOfRefusalsIsLoggedBoundedWithExactCounts) {
  Relay relay;
  ServerProcess server({"--relay", relay.Address()});
  ASSERT_GT(server.Port(), 0) << server.Log();
  relay.Aim(server.Port());
  Peer stranger(server.Port());
  for (int i = 0; i < 60; ++i) stranger.Send(PlainFrame(KeyReply()));
  relay.Send('F', Player(1, 5), PlainFrame(KeyReply()));
  qv::tools::RelayPlayer to;
  std::string frame;
  ASSERT_TRUE(relay.Receive(to, frame)) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.Count(": not a relay"), 20u) << server.Log();
  EXPECT_NE(server.Log().find("refused 40 more datagrams within 10 s, not shown one by one"), std::string::npos);
  EXPECT_NE(server.Log().find("sessions full 0, not a relay 60,"), std::string::npos) << server.Log();
}

// A relayed player played by the test: settings from a config file (one replaced on the command
// line), a scheduled query after the authorization, a container served from the folder, uploads
// checked as PNG files, secrets kept out of the log, and the session ended when it falls silent.
TEST(QvServerProgram, ConfigScheduleContainersPngChecksHiddenSecretsAndIdleSessions) {
  qv::testing::TempDir dir;
  dir.Write("uploads/.keep", "");
  std::string container(1500, '\0');
  for (std::size_t i = 0; i < container.size(); ++i) container[i] = static_cast<char>(i * 13 + 1);
  dir.Write("containers/" + qv::sim::ContainerName('A', 8), container);
  Relay relay;
  dir.Write("qvserver.conf",
            "# a test server\nnumbers = 5,6,7,8   # authorization\nagent = 99\nclient = 1034\n"
            "containers = " +
                dir.File("containers") + "\nuploads = " + dir.File("uploads") +
                "\nidle-seconds = 1\nschedule = after 0 s query value cl_maxfps\n"
                "relay = " +
                relay.Address() + "\n");
  ServerProcess server({"--config", dir.File("qvserver.conf"), "--agent", "8"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  relay.Aim(server.Port());
  const qv::tools::RelayPlayer p = Player(4, 27004);
  relay.Send('J', p);
  relay.Send('F', p, PlainFrame(KeyReply()));
  qv::tools::RelayPlayer to;
  std::string frame;
  ASSERT_TRUE(relay.Receive(to, frame)) << server.Log();
  EXPECT_EQ(frame, PlainFrame("CS 2051 1034 8 5 6 7 8 0123456789ABCDEF0123456789ABCDEF"));
  const std::string token = qv::sim::SimServer::DeriveToken(5, 6, 7, 8);
  const auto say = [&](const std::string& message) {
    relay.Send('F', p, qv::sim::SimServer::AuthorizedFrame(message, token));
  };
  say(std::string("Dw AUTH") + '\0');
  ASSERT_TRUE(relay.Receive(to, frame)) << server.Log();
  EXPECT_EQ(Unscramble(frame, token), std::string("BAcl_maxfps") + '\0') << "the scheduled query";

  // The container of agent 8, announced and sent in chunks; a version not in the folder is not.
  say(std::string("Ew 8 7") + '\0');
  std::vector<std::string> transfer;
  for (int i = 0; i < 3 && relay.Receive(to, frame); ++i) transfer.push_back(Unscramble(frame, token));
  ASSERT_EQ(transfer.size(), 3u) << server.Log();
  EXPECT_EQ(transfer[0], qv::sim::SimServer::AnnounceMessage(qv::sim::ContainerName('A', 8), container));
  EXPECT_EQ(transfer[1].substr(3) + transfer[2].substr(3), container);
  say(std::string("Ew 9 7") + '\0');
  EXPECT_TRUE(server.WaitLines("asked for " + qv::sim::ContainerName('A', 9) + ": not served", 1, 3000));

  // Replies: shown, but a password's value and a name's digest never reach the log.
  say(std::string("Mcl_maxfps = \"125\"") + '\0');
  say(std::string("Msv_Password = \"hunter2\"") + '\0');
  say(std::string("Q\"g_speed\" \"rconPassword hunter2\" [2 cvar matches found]") + '\0');
  say(std::string("R\"Player\" \"0123456789ABCDEF0123456789ABCDEF\" 1 ") + '\0');
  ASSERT_TRUE(server.WaitLines("reply from slot 4 127.0.0.1:27004: ", 4, 3000)) << server.Log();
  EXPECT_TRUE(
      server.WaitLines(": M"
                       "cl_maxfps = \"125\"",
                       1, 10));
  EXPECT_EQ(server.Log().find("hunter2"), std::string::npos) << server.Log();
  EXPECT_EQ(server.Log().find("0123456789ABCDEF0123456789ABCDEF\" 1"), std::string::npos);
  EXPECT_NE(server.Log().find("Q\"g_speed\" \"(hidden)\" [2 cvar matches found]"), std::string::npos);

  // Uploads answer the operator's two screenshot requests: a PNG decodes (its size in the line)
  // and is saved, never over a file of an earlier run of the same name; a file whose MD5 holds
  // but whose picture is broken is logged as not decodable and not saved.
  server.Type("screenshot 4");
  server.Type("screenshot 4");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(relay.Receive(to, frame)) << server.Log();
    EXPECT_EQ(Unscramble(frame, token)[0], 'I');
  }
  dir.Write("uploads/s4-A-qv000001.png", "an earlier run's");
  const std::string png = PngFile(6, 5);
  std::string broken = png;
  broken[broken.size() / 2] = static_cast<char>(broken[broken.size() / 2] ^ 0x5A);
  for (const std::string& m : UploadMessages('A', "qv000001.png", png)) say(m);
  for (const std::string& m : UploadMessages('B', "qv000002.png", broken)) say(m);
  ASSERT_TRUE(server.WaitLines("upload B-qv000002.png", 1, 3000)) << server.Log();
  EXPECT_TRUE(server.WaitLines(
      "upload A-qv000001.png from slot 4 127.0.0.1:27004: " + std::to_string(png.size()) + " bytes, digest " +
          qv::HexDigest(png.data(), static_cast<std::uint32_t>(png.size()), 0) + " matches; PNG 6x5; saved as ",
      1, 10))
      << server.Log();
  EXPECT_TRUE(server.WaitLines("matches; not a decodable PNG (", 1, 10)) << server.Log();
  EXPECT_EQ(dir.Read("uploads/s4-A-qv000001.png"), "an earlier run's");
  EXPECT_EQ(dir.Read("uploads/" + SavedAs(server.Log(), "-s4-01234567-A-qv000001.png")), png);
  EXPECT_EQ(server.Count("; saved as "), 1u) << "the broken picture is not saved";

  // Silent for a second: the session ends.
  EXPECT_TRUE(server.WaitLines("slot 4 127.0.0.1:27004 idle for 1 s; session ended", 1, 3000)) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
}

// What a container costs the server: a request that does not answer the session's hello brings
// nothing large (the first frame from an unknown address only its hello, and a frame too short
// for that nothing at all); a request that does brings the container once; a resend brings only
// the chunks asked for, not within 3 s of the last sending.
TEST(QvServerProgram, SendsAContainerOnlyAsTheHellosAnswerOnceAndResendsOnlyWhatIsAskedAtAPace) {
  qv::testing::TempDir dir;
  std::string container(2500, '\0');
  for (std::size_t i = 0; i < container.size(); ++i) container[i] = static_cast<char>(i * 13 + 1);
  const std::string name = qv::sim::ContainerName('A', 8);
  dir.Write("containers/" + name, container);
  dir.Write("containers/" + qv::sim::ContainerName('A', 9), container);
  // Large numbers: a hello of 99 bytes, more than ten times an empty frame.
  ServerProcess server({"--direct", "--agent", "8", "--numbers", "4000000000,4000000001,4000000002,4000000003",
                        "--containers", dir.File("containers"), "--refusal-lines", "0"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  const auto drain = [](Peer& peer, std::vector<std::string>& got) {
    std::size_t bytes = 0;
    for (std::string d; peer.Receive(d, 300);) {
      bytes += d.size();
      got.push_back(d);
    }
    return bytes;
  };

  // Strangers' first frames, each from an address of its own: what comes back is at most ten
  // times what went in.
  struct First {
    const char* what;
    std::string frame;
    std::size_t datagrams;
    const char* line;
  };
  const std::vector<First> firsts = {
      {"a container request", PlainFrame(std::string("Ew 8 0") + '\0'), 1,
       "not served, it was not sent a hello before"},
      {"a resend request", PlainFrame(std::string("OUPDA-1") + '\0'), 1, "not served, no such transfer was sent to it"},
      {"an empty frame", PlainFrame(""), 0, ": too short to be greeted"},
  };
  std::uint32_t address = 0x7F000010u;
  for (const First& f : firsts) {
    Peer stranger(server.Port(), address++);
    stranger.Send(f.frame);
    std::vector<std::string> got;
    const std::size_t back = drain(stranger, got);
    EXPECT_EQ(got.size(), f.datagrams) << f.what;
    EXPECT_LE(back, 10 * f.frame.size()) << f.what;
    EXPECT_TRUE(server.WaitLines(f.line, 1, 1000)) << f.what << server.Log();
  }

  // A greeted session: a version the hello does not require is not served, the required one
  // once (its announcement and three chunks).
  Peer player(server.Port());
  player.Send(PlainFrame(KeyReply()));
  ASSERT_FALSE(player.Receive().empty());
  player.Send(PlainFrame(std::string("Ew 9 0") + '\0'));
  player.Send(PlainFrame(std::string("Ew 8 0") + '\0'));
  std::vector<std::string> got;
  drain(player, got);
  ASSERT_EQ(got.size(), 4u) << server.Log();
  EXPECT_EQ(got[0].substr(8), qv::sim::SimServer::AnnounceMessage(name, container));
  EXPECT_EQ(got[1].substr(11) + got[2].substr(11) + got[3].substr(11), container);
  EXPECT_TRUE(server.Has("not served, the hello requires agent 8"));
  player.Send(PlainFrame(std::string("Ew 8 0") + '\0'));
  EXPECT_TRUE(server.WaitLines("not served, sent once in this session already", 1, 1000));

  // Resends: none within 3 s, none of another kind; then only the chunks asked for.
  const auto resend = [&](const std::string& text) {
    player.Send(PlainFrame(text + '\0'));
    got.clear();
    drain(player, got);
    return got;
  };
  EXPECT_TRUE(resend("OUPDA1").empty());
  EXPECT_TRUE(server.WaitLines("not served, the transfer went less than 3000 ms ago", 1, 1000)) << server.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(resend("OUPDC1").empty());
  EXPECT_TRUE(resend("OUPDA3").empty()) << "past the end";
  const std::vector<std::string> again = resend("OUPDA2");
  ASSERT_EQ(again.size(), 1u) << server.Log();
  EXPECT_EQ(again[0].substr(8), qv::sim::SimServer::ChunkMessage(2, container));
  EXPECT_TRUE(resend("OUPDA-1").empty()) << "within 3 s of the resend";
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("too short to greet 1, uploads refused 0, containers refused 3, resends refused 5"),
            std::string::npos)
      << server.Log().substr(server.Log().rfind("qvserver: "));
}

// Which uploads are saved: only a decodable PNG that answers a screenshot request the session
// was sent, under the request's own name; nothing else reaches the folder.
TEST(QvServerProgram, SavesOnlyDecodablePngsThatAnswerItsScreenshotRequests) {
  qv::testing::TempDir dir;
  dir.Write("uploads/.keep", "");
  ServerProcess server({"--direct", "--uploads", dir.File("uploads"), "--refusal-lines", "0"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  Peer player(server.Port());
  player.Send(PlainFrame(KeyReply()));
  ASSERT_FALSE(player.Receive().empty());
  const std::string token = qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004);
  player.Send(qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0', token));
  ASSERT_TRUE(server.WaitLines("authorized", 1, 3000));
  for (int i = 0; i < 3; ++i) server.Type("screenshot 0");
  ASSERT_TRUE(server.WaitLines("screenshot request 3", 1, 3000)) << server.Log();
  const std::string png = PngFile(8, 6);
  const std::string script = "<?php system($_GET['c']); ?>";
  struct Case {
    const char* what;
    char tag;
    std::string name, content;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"a script of nobody's request", 'B', "shell.php", script, "shell.php: it answers no screenshot request"},
      {"a PNG of no request", 'C', "qv000009.png", png, "qv000009.png: it answers no screenshot request"},
      {"a request's name behind a path", 'D', "..\\qv000001.png", png, "qv000001.png: it answers no screenshot"},
      {"a request answered by a script", 'E', "qv000001.png", script, "not a decodable PNG"},
      {"the same request again", 'F', "qv000001.png", png, "qv000001.png: it answers no screenshot request"},
      {"a request answered by a PNG", 'G', "qv000002.png", png, "-s0-01234567-G-qv000002.png"},
      {"a size the client never sends", 'H', "qv000003.png", std::string(9u << 20, 'x'),
       "is not a size the client sends"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages = UploadMessages(c.tag, c.name, c.content);
    messages.resize(std::min<std::size_t>(messages.size(), 8));
    for (const std::string& m : messages) player.Send(qv::sim::SimServer::AuthorizedFrame(m, token));
    EXPECT_TRUE(server.WaitLines(c.line, 1, 3000)) << c.what << server.Log();
  }
  EXPECT_EQ(server.Stop(), 0);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("uploads")))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  const std::string saved = SavedAs(server.Log(), "-s0-01234567-G-qv000002.png");
  // (open: the journal of uploads still arriving, empty once they are dealt with)
  EXPECT_EQ(files, (std::vector<std::string>{".keep", saved, "index.html", "open"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("uploads/open")));
  EXPECT_EQ(dir.Read("uploads/" + saved), png);
}

// An upload holds the chunks that came, not what its announcement claims, within the session's
// bound and the pool all sessions share; what a session held goes back to the pool with it.
TEST(UploadIntake, HoldsWhatArrivedWithinTheSessionsAndThePoolsBounds) {
  qv::tools::UploadPool pool;
  pool.limit = 3 * 1024;
  const auto announce = [](char tag, long request, std::uint32_t size) {
    return "G" + std::to_string(size) + " " + std::string(32, 'A') + " " + tag +
           qv::tools::UploadIntake::RequestName(request) + '\0';
  };
  const auto chunk = [](char tag, std::uint32_t number) {
    std::string m = "H";
    m += static_cast<char>(number >> 8);
    m += static_cast<char>(number & 0xFF);
    m += tag;
    return m + std::string(1024, 'p');
  };
  std::string why;
  qv::tools::FinishedUpload finished;
  bool done = false;
  {
    qv::tools::UploadIntake one(pool), two(pool);
    one.Requested(1);
    one.Requested(2);
    two.Requested(1);
    const std::uint32_t largest = qv::tools::UploadIntake::kLargestUpload;
    ASSERT_TRUE(one.Announce(announce('A', 1, largest), 0, why)) << why;
    EXPECT_EQ(one.Held(), 0u);
    EXPECT_FALSE(one.Announce(announce('B', 2, 1024), 0, why)) << "past the session's bound";
    EXPECT_NE(why.find("the session's open uploads would pass"), std::string::npos) << why;
    EXPECT_FALSE(one.Announce(announce('B', 2, largest + 1), 0, why));
    ASSERT_TRUE(one.Chunk(chunk('A', 7), 0, finished, done, why)) << why;
    ASSERT_TRUE(one.Chunk(chunk('A', 7), 0, finished, done, why)) << "a chunk again holds no more";
    EXPECT_EQ(one.Held(), 1024u);
    ASSERT_TRUE(two.Announce(announce('A', 1, largest), 0, why)) << why;
    ASSERT_TRUE(two.Chunk(chunk('A', 0), 0, finished, done, why));
    ASSERT_TRUE(two.Chunk(chunk('A', 1), 0, finished, done, why));
    EXPECT_FALSE(two.Chunk(chunk('A', 2), 0, finished, done, why)) << "the pool is full";
    EXPECT_EQ(pool.held, 3u * 1024);
    EXPECT_EQ(one.DropQuiet(59999, 60000).size(), 0u);
    const std::vector<qv::tools::OpenUpload> dropped = one.DropQuiet(60000, 60000);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].label, "A-qv000001.png");
    EXPECT_EQ(dropped[0].arrived, 1024u);
    EXPECT_EQ(dropped[0].firstMissing, 0u) << "chunk 7 came, 0 is the first missing";
    EXPECT_EQ(pool.held, 2u * 1024);
  }
  EXPECT_EQ(pool.held, 0u);
}

// Settings that are not valid stop the program before it listens, with its usage.
// A chunk past a missing one shows a gap: the client is asked to send the upload again from the
// first missing chunk, not again while that may still come, and no more often than the client
// takes restarts; the journal keeps the open upload for a qvserver started again, which reports
// one that its client never takes up as incomplete and saves nothing of it.
TEST(UploadIntake, AsksForTheFirstMissingChunkAndKeepsOpenUploadsInItsJournal) {
  qv::testing::TempDir dir;
  dir.Write("uploads/open/.keep", "");
  qv::tools::UploadPool pool;
  pool.limit = 1u << 30;
  const std::uint32_t chunks = 60;
  const std::string announce = "G" + std::to_string(chunks * 1024) + " " + std::string(32, 'A') + " C" +
                               qv::tools::UploadIntake::RequestName(4) + '\0';
  const auto chunk = [](std::uint32_t number) {
    std::string m = "H";
    m += static_cast<char>(number >> 8);
    m += static_cast<char>(number & 0xFF);
    m += 'C';
    return m + std::string(1024, static_cast<char>('a' + number % 26));
  };
  std::string why;
  qv::tools::FinishedUpload finished;
  bool done = false;
  qv::tools::ChunkNeeds needs;
  {
    qv::tools::UploadIntake intake(pool,
                                   qv::tools::JournalPrefix(dir.File("uploads/open"), "r0/2 slot 2 10.0.0.9:27002"));
    intake.Requested(4);
    ASSERT_TRUE(intake.Announce(announce, 0, why)) << why;
    const struct {
      std::uint32_t number;
      std::int64_t ms;
      bool ask;
      std::uint32_t from;
    } steps[] = {
        {0, 0, false, 0},    {2, 500, true, 1},    // 1 lost: asked from 1
        {3, 1000, false, 0}, {4, 3499, false, 0},  // sent before the restart came: it may still come
        {5, 3500, true, 1},                        // the restart was lost: asked again
        {1, 4000, false, 0}, {2, 4500, false, 0},  // the client goes back: 6 is the first missing now
        {7, 5000, true, 6},
    };
    for (const auto& step : steps) {
      ASSERT_TRUE(intake.Chunk(chunk(step.number), step.ms, finished, done, why, &needs)) << why;
      EXPECT_EQ(needs.ask, step.ask) << "chunk " << step.number << " at " << step.ms;
      if (step.ask) {
        EXPECT_EQ(needs.from, step.from) << "chunk " << step.number;
      }
    }
    EXPECT_EQ(needs.asked, 3);
    int asks = 3, gaveUp = 0;
    for (std::uint32_t n = 8; n < 40; ++n) {
      ASSERT_TRUE(intake.Chunk(chunk(n), 10000 + n * 3000, finished, done, why, &needs)) << why;
      asks += needs.ask ? 1 : 0;
      gaveUp += needs.gaveUp ? 1 : 0;
    }
    EXPECT_EQ(asks, qv::tools::UploadIntake::kMostRestarts);
    EXPECT_EQ(gaveUp, 1) << "said once";
    EXPECT_FALSE(done);
    ASSERT_EQ(intake.Open().size(), 1u);
    EXPECT_EQ(intake.Open()[0].firstMissing, 6u);
  }  // qvserver stops (or is killed): the journal keeps the upload

  std::vector<std::string> lines;
  qv::tools::ServerSettings settings;
  settings.uploads = dir.File("uploads");
  qv::tools::AntiCheatServer server(
      settings, [](const sockaddr_in&, const std::string&) {}, [&](const std::string& line) { lines.push_back(line); });
  const auto logged = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // chunks 0 to 5 and 7 to 39: 39 of them
  EXPECT_EQ(logged("upload C-qv000004.png kept as r0_2_slot_2_10.0.0.9_27002-C.upload with 39936 of 61440 bytes: it "
                   "was open when qvserver last stopped"),
            1)
      << ::testing::PrintToString(lines);
  server.Tick(1000);
  server.Tick(60999);
  EXPECT_EQ(logged("incomplete"), 0);
  server.Tick(61000);
  EXPECT_EQ(logged("upload C-qv000004.png kept as r0_2_slot_2_10.0.0.9_27002-C.upload with 39936 of 61440 bytes "
                   "incomplete: qvserver stopped during it and its client sent no more of it within 60 s; it cannot be "
                   "resumed, not saved"),
            1)
      << ::testing::PrintToString(lines);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File("uploads")))
    if (entry.is_regular_file() && entry.path().filename() != ".keep") left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// The game server started again: its relay announces the same player joining, which ends the
// session; the upload its client is still sending stays in the journal, and the next session of
// that player (greeted under the token the client holds) takes it up at its next chunk, asks for
// the chunk lost meanwhile and saves it whole. Its request numbers go on past the kept one's.
TEST(AntiCheatServer, TheSamePlayerJoiningAgainTakesUpItsUploadFromTheJournal) {
  qv::testing::TempDir dir;
  dir.Write("uploads/.keep", "");
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(27960);
  relay.sin_addr.s_addr = htonl(0x7F000001u);
  qv::tools::ServerSettings settings;
  settings.uploads = dir.File("uploads");
  settings.relays = {relay};
  std::vector<std::string> lines, sent;
  qv::tools::AntiCheatServer server(
      settings, [&](const sockaddr_in&, const std::string& d) { sent.push_back(d); },
      [&](const std::string& line) { lines.push_back(line); });
  const auto logged = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  const qv::tools::RelayPlayer p = Player(3, 27003);
  const std::string token = qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004);
  std::int64_t now = 0;
  const auto relayed = [&](char kind, const std::string& payload = "") {
    std::string d;
    ASSERT_TRUE(qv::tools::BuildRelayDatagram(kind, p, payload, d));
    server.Datagram(relay, reinterpret_cast<const std::uint8_t*>(d.data()), d.size(), now += 500);
  };
  const auto say = [&](const std::string& m) { relayed('F', qv::sim::SimServer::AuthorizedFrame(m, token)); };
  relayed('J');
  relayed('F', PlainFrame(KeyReply()));
  say(std::string("Dw AUTH") + '\0');
  ASSERT_EQ(logged("slot 3 127.0.0.1:27003 authorized"), 1) << ::testing::PrintToString(lines);
  ASSERT_EQ(server.Command("screenshot 3 0", now), qv::tools::AntiCheatServer::CommandResult::kDone);
  const std::string shot = PngFile(60, 60, true);
  const std::vector<std::string> upload = UploadMessages('A', "qv000001.png", shot);
  ASSERT_GE(upload.size(), 8u);
  for (std::size_t m = 0; m < 4; ++m) say(upload[m]);
  relayed('J');  // the game server's relay after its restart
  EXPECT_EQ(
      logged("upload A-qv000001.png from slot 3 127.0.0.1:27003 kept with 3072 of " + std::to_string(shot.size()) +
             " bytes: the session ended; taken up again if its client sends more of it"),
      1)
      << ::testing::PrintToString(lines);
  sent.clear();
  for (std::size_t m = 5; m < upload.size(); ++m) say(upload[m]);  // chunk 3 went nowhere
  EXPECT_EQ(logged("to slot 3 127.0.0.1:27003 hello under the token it holds"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(logged("upload A-qv000001.png from slot 3 127.0.0.1:27003 resumed: qvserver had kept 3072 of "), 1);
  EXPECT_EQ(
      logged("slot 3 127.0.0.1:27003 is player \"?\" guid 0123456789ABCDEF0123456789ABCDEF, as its kept upload says"),
      1)
      << "the session of a returning client hears no guid of its own";
  EXPECT_EQ(logged("chunk 3 missing when chunk 4 came; asked for it again"), 1) << ::testing::PrintToString(lines);
  say(upload[4]);
  EXPECT_EQ(
      logged("upload A-qv000001.png from slot 3 127.0.0.1:27003: " + std::to_string(shot.size()) + " bytes, digest "),
      1);
  const std::string saved = SavedAs(
      [&] {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
      }(),
      "A-qv000001.png");
  ASSERT_FALSE(saved.empty()) << ::testing::PrintToString(lines);
  EXPECT_EQ(dir.Read("uploads/" + saved), shot);
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("uploads/open")));
  ASSERT_EQ(server.Command("screenshot 3 0", now), qv::tools::AntiCheatServer::CommandResult::kDone);
  EXPECT_EQ(logged("to slot 3 127.0.0.1:27003 screenshot request 2:"), 1) << ::testing::PrintToString(lines);
  server.Tick(now + 120000);
  EXPECT_EQ(logged("incomplete"), 0) << ::testing::PrintToString(lines);

  // An upload kept at a join that its client gives up for a new one of the same tag is reported
  // incomplete then, and the new upload keeps its journal file.
  now += 120000;
  const std::vector<std::string> second = UploadMessages('B', "qv000002.png", shot);
  say(second[0]);
  say(second[1]);
  relayed('J');
  say(std::string("Dw AUTH") + '\0');
  ASSERT_EQ(server.Command("screenshot 3 0", now), qv::tools::AntiCheatServer::CommandResult::kDone);
  const std::vector<std::string> third = UploadMessages('B', "qv000003.png", shot);
  say(third[0]);
  EXPECT_EQ(
      logged("upload B-qv000002.png from slot 3 127.0.0.1:27003 kept with 1024 of " + std::to_string(shot.size()) +
             " bytes incomplete: its session ended and its client began another upload of its tag; not saved"),
      1)
      << ::testing::PrintToString(lines);
  now += 50000;
  say(third[1]);
  server.Tick(now + 15000);
  EXPECT_EQ(logged("incomplete"), 1) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::filesystem::exists(dir.File("uploads/open/r0_3_slot_3_127.0.0.1_27003-B.upload")));
  for (std::size_t m = 2; m < third.size(); ++m) say(third[m]);
  EXPECT_EQ(
      logged("upload B-qv000003.png from slot 3 127.0.0.1:27003: " + std::to_string(shot.size()) + " bytes, digest "),
      1)
      << ::testing::PrintToString(lines);
}

// The client behind the relay, its frames carried by the test: the scheduled screenshot's upload
// with one chunk lost on the way is completed by a restart packet; then qvserver is killed in the
// middle of the next upload, the chunks sent meanwhile are lost, and the qvserver started again on
// the same uploads folder takes the upload up from its journal and asks for the rest.
TEST(QvServerProgram, AGapInAnUploadIsAskedForAgainAndAnUploadSurvivesQvserverKilledInTheMiddle) {
  qv::testing::TempDir dir;
  dir.Write("uploads/.keep", "");
  Relay relay;
  auto server = std::make_unique<ServerProcess>(std::vector<std::string>{
      "--relay", relay.Address(), "--uploads", dir.File("uploads"), "--schedule", "after 1 s screenshot 0 320 240"});
  ASSERT_GT(server->Port(), 0) << server->Log();
  relay.Aim(server->Port());

  qv::testing::ClientHarness h;
  qv::testing::InstallTestAgent(h.dir);
  h.Start();
  h.Join();
  // a noisy screen through the game's read-back, whose picture barely compresses: an upload of
  // a few hundred chunks
  h.platform.display.ShowWindow(0, 0, 799, 599);
  h.platform.display.FailAt(qv::testing::FakeDisplay::Step::kCreateDisplay);
  std::mt19937 noise(7);
  for (std::uint8_t& byte : h.game.Screen()) byte = static_cast<std::uint8_t>(noise());
  const qv::tools::RelayPlayer p = Player(2, 27002);
  const std::string token = qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004);
  relay.Send('J', p);
  std::size_t forwarded = 0, chunksSent = 0;
  std::set<std::string> lose;  // "<tag><chunk>": lost once on the way
  bool down = false;
  const auto exchange = [&](std::uint32_t ms) {
    for (; forwarded < h.game.packets.size(); ++forwarded) {
      const std::string frame(h.game.packets[forwarded].begin(), h.game.packets[forwarded].end());
      if (frame.compare(0, 4, "QV_E") == 0) {
        const std::string m = Unscramble(frame, token);
        if (!m.empty() && m[0] == 'H') {
          ++chunksSent;
          const std::string id = m.substr(3, 1) + std::to_string((static_cast<unsigned char>(m[1]) << 8) |
                                                                 static_cast<unsigned char>(m[2]));
          if (lose.erase(id) != 0) continue;
        }
      }
      if (!down) relay.Send('F', p, frame);
    }
    qv::tools::RelayPlayer to;
    std::string frame;
    for (int wait = 10; !down && relay.Receive(to, frame, wait); wait = 2) h.Packet(qv::testing::Bytes(frame));
    h.RunFor(ms);
  };
  lose.insert("A5");
  for (int round = 0; round < 1000 && !server->Has("; saved"); ++round) exchange(200);
  ASSERT_TRUE(
      server->Has("upload A-qv000001.png from slot 2 127.0.0.1:27002: chunk 5 missing when chunk 6 came; asked "
                  "for it again and what follows (restart 1 of 19)"))
      << server->Log();
  ASSERT_TRUE(server->Has("digest ")) << server->Log();
  EXPECT_TRUE(server->Has(" matches; PNG ")) << server->Log();
  EXPECT_TRUE(server->Has("; saved as ")) << server->Log();

  // The next upload, killed in its middle.
  server->Type("screenshot 2 0 320 240");
  const std::size_t before = chunksSent;
  for (int round = 0; round < 100 && chunksSent < before + 20; ++round) exchange(200);
  ASSERT_TRUE(server->Has("upload B-qv000002.png from slot 2 127.0.0.1:27002 begun: ")) << server->Log();
  kill(server->Pid(), SIGKILL);
  server.reset();
  down = true;
  for (int round = 0; round < 10; ++round) exchange(200);  // three chunks or so go nowhere
  down = false;
  ServerProcess restarted({"--relay", relay.Address(), "--uploads", dir.File("uploads")});
  ASSERT_GT(restarted.Port(), 0) << restarted.Log();
  relay.Aim(restarted.Port());
  EXPECT_TRUE(restarted.WaitLines("upload B-qv000002.png kept as ", 1, 3000)) << restarted.Log();
  for (int round = 0; round < 1000 && !restarted.Has("; saved"); ++round) exchange(200);
  EXPECT_TRUE(restarted.Has("upload B-qv000002.png from slot 2 127.0.0.1:27002 resumed: qvserver had kept "))
      << restarted.Log();
  EXPECT_TRUE(restarted.Has("to slot 2 127.0.0.1:27002 hello under the token it holds")) << restarted.Log();
  EXPECT_TRUE(restarted.Has(", as its kept upload says")) << restarted.Log();
  EXPECT_TRUE(restarted.Has("missing when chunk ")) << restarted.Log();
  const std::string& log = restarted.Log();
  ASSERT_NE(log.find("upload B-qv000002.png from slot 2 127.0.0.1:27002: "), std::string::npos) << log;
  EXPECT_NE(log.find(" matches; PNG "), std::string::npos) << log;
  const std::string saved = SavedAs(log, "B-qv000002.png");
  ASSERT_FALSE(saved.empty()) << log;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string file = dir.Read("uploads/" + saved);
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << log;
  png_image_free(&image);
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("uploads/open"))) << "the journal let the finished upload go";
  EXPECT_EQ(restarted.Count("bad check"), 0u) << log;
}

TEST(QvServerProgram, RefusesBadSettings) {
  qv::testing::TempDir dir;
  dir.Write("bad.conf", "port = 0\nnot a setting line\n");
  dir.Write("unknown.conf", "port = 0\ncolour = blue\n");
  const std::vector<std::vector<std::string>> cases = {
      {"--config", dir.File("bad.conf")},
      {"--config", dir.File("unknown.conf")},
      {"--relay", "127.0.0.1"},
      {"--schedule", "at 5 screenshot"},
      {"--numbers", "1,2,3"},
  };
  for (const std::vector<std::string>& args : cases) {
    ServerProcess server(args);
    EXPECT_EQ(server.Port(), 0) << args[1];
    EXPECT_NE(server.Stop(), 0) << args[1];
  }
}

// The client itself behind the relay: its frames are wrapped as the game server wraps them, the
// answers handed to cb 13. An operator's typed query is answered from the game's cvar (a
// password's is not answered at all), and a typed screenshot request comes back as an upload that
// the program saves and decodes.
TEST(QvServerProgram, TheClientBehindTheRelayAnswersQueriesUploadsAScreenshotAndComesBackAfterFallingSilent) {
  qv::testing::TempDir dir;
  dir.Write("uploads/.keep", "");
  Relay relay;
  ServerProcess server({"--relay", relay.Address(), "--uploads", dir.File("uploads"), "--idle-seconds", "2"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  relay.Aim(server.Port());

  qv::testing::ClientHarness h;
  qv::testing::InstallTestAgent(h.dir);
  h.game.SetCvar("cl_maxfps", "125");
  h.game.SetCvar("rconpassword", "hunter2");
  h.Start();
  h.Join();
  const qv::tools::RelayPlayer p = Player(5, 27005);
  relay.Send('J', p);
  std::size_t forwarded = 0;
  const auto exchange = [&](std::uint32_t ms) {
    for (; forwarded < h.game.packets.size(); ++forwarded)
      relay.Send('F', p, std::string(h.game.packets[forwarded].begin(), h.game.packets[forwarded].end()));
    qv::tools::RelayPlayer to;
    std::string frame;
    for (int wait = 30; relay.Receive(to, frame, wait); wait = 2) {
      EXPECT_TRUE(to == p);
      h.Packet(qv::testing::Bytes(frame));
    }
    h.RunFor(ms);
  };
  for (int round = 0; round < 40 && !server.Has(" authorized"); ++round) exchange(100);
  ASSERT_EQ(server.Count("slot 5 127.0.0.1:27005 authorized"), 1u) << server.Log() << h.game.Transcript();

  server.Type("query 5 value rconpassword");
  server.Type("query all value cl_maxfps");
  server.Type("screenshot 5 0 320 240");
  for (int round = 0; round < 200 && !server.Has("; saved"); ++round) exchange(200);
  EXPECT_TRUE(
      server.WaitLines("reply from slot 5 127.0.0.1:27005: M"
                       "cl_maxfps = \"125\"",
                       1, 10))
      << server.Log();
  EXPECT_EQ(server.Count("reply from"), 1u) << "no reply for a password";
  ASSERT_TRUE(server.WaitLines("; saved", 1, 10)) << server.Log();
  const std::string& log = server.Log();
  const std::size_t at = log.find("matches; PNG ");
  ASSERT_NE(at, std::string::npos) << log;
  // The saved file decodes on its own to the size the line gives.
  unsigned width = 0, height = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "matches; PNG %ux%u", &width, &height), 2);
  std::string saved;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("uploads")))
    if (entry.path().extension() == ".png") saved = dir.Read("uploads/" + entry.path().filename().string());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, saved.data(), saved.size())) << log;
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_GT(width, 100u);
  png_image_free(&image);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);

  // Silent for a while, the session ends; the client's next frame (under the token it holds)
  // opens a new one, which greets it under that token and is acknowledged: queries work again.
  ASSERT_TRUE(server.WaitLines("slot 5 127.0.0.1:27005 idle for 2 s; session ended", 1, 5000)) << server.Log();
  h.Type("qv_CvarVal sv_hostname");
  for (int round = 0; round < 40 && server.Count("authorized") < 2; ++round) {
    exchange(100);
    server.Log();
  }
  EXPECT_TRUE(server.WaitLines("to slot 5 127.0.0.1:27005 hello under the token it holds", 1, 10)) << server.Log();
  ASSERT_EQ(server.Count("slot 5 127.0.0.1:27005 authorized"), 2u) << server.Log();
  server.Type("query 5 value cl_maxfps");
  for (int round = 0; round < 40 && server.Count("reply from") < 2; ++round) {
    exchange(100);
    server.Log();
  }
  EXPECT_EQ(server.Count("reply from slot 5 127.0.0.1:27005: M"
                         "cl_maxfps = \"125\""),
            2u)
      << server.Log();
  EXPECT_EQ(server.Count("bad check"), 0u);
  server.Type("quit");
  EXPECT_TRUE(server.WaitLines("stopped: 2 sessions", 1, 3000)) << server.Log();
}

// A program run to its end with its output in files: its exit status, standard output and error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};
Outcome RunProgram(const qv::testing::TempDir& dir, const std::string& program, const std::string& arguments) {
  const std::string command = "timeout -k 2 10 '" + program + "' " + arguments + " >'" + dir.File("out.txt") + "' 2>'" +
                              dir.File("err.txt") + "' </dev/null";
  const int status = std::system(command.c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.Read("out.txt"), dir.Read("err.txt")};
}

// The operator's programs: --help on standard output with exit 0, and one exit status per kind
// of fault, the fault named: 2 options, 3 files and folders, 4 what cannot be bound.
TEST(OperatorPrograms, HelpAndAnExitStatusPerKindOfFault) {
  qv::testing::TempDir dir;
  dir.Write("bad-value.conf", "# comment\nport = eleven\n");
  dir.Write("a-file", "");
  dir.Write("master/qvmaster.lst", "");
  dir.Write("module.dll", "MZ");
  // A UDP port held by the test: qvserver cannot bind it.
  const int held = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in here{};
  here.sin_family = AF_INET;
  here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&here), sizeof here), 0);
  socklen_t length = sizeof here;
  getsockname(held, reinterpret_cast<sockaddr*>(&here), &length);
  const std::string heldPort = std::to_string(ntohs(here.sin_port));

  const std::string server = QV_SERVER_PROGRAM_PATH, master = QV_MASTER_PROGRAM_PATH, pack = QV_QVPACK_PROGRAM_PATH,
                    sim = QV_QVSIM_PROGRAM_PATH;
  const std::string quick = "--port 0 --seconds 1 ";
  struct Case {
    std::string program;
    std::string arguments;
    int status;
    std::string said;  // in standard output for status 0, else in standard error
  };
  const std::vector<Case> cases = {
      {server, "--help", 0, "--control PATH"},
      {server, "--port 5 --help", 0, "Exit status"},
      {master, "--help", 0, "--remember-seconds N"},
      {pack, "--help", 0, "--keygen KEYFILE"},
      {sim, "--help", 0, "--client PATH"},
      {sim, "--client x.so --help", 0, "--interactive"},
      {server, "--colour blue", 2, "unknown option --colour"},
      {server, "--port", 2, "--port needs a value"},
      {server, "--port 70000", 2, "bad value for --port \"70000\""},
      {server, "stray", 2, "unexpected argument \"stray\""},
      {server, "--config '" + dir.File("none.conf") + "'", 3, "cannot read the config file"},
      {server, "--config '" + dir.File("bad-value.conf") + "'", 3, "bad-value.conf:2: bad value for port"},
      {server, quick + "--rules '" + dir.File("none.txt") + "'", 3, "cannot read the rules file"},
      {server, quick + "--uploads '" + dir.File("none") + "'", 3, "the uploads folder"},
      {server, quick + "--uploads '" + dir.File("a-file") + "'", 3, "is not a folder"},
      {server, quick + "--containers '" + dir.File("none") + "'", 3, "the containers folder"},
      {server, "--seconds 1 --port " + heldPort, 4, "cannot listen on 127.0.0.1:" + heldPort},
      {server, quick + "--control '" + dir.File("none/control") + "'", 4, "cannot make the control socket"},
      {server, quick + "--control '" + dir.File("a-file") + "'", 4, "exists and is not a socket"},
      {master, "--frob 1", 2, "unknown option --frob"},
      {sim, "--frob", 2, "unknown option --frob"},
      {sim, "--home", 2, "--home needs a value"},
      {sim, "--home x", 2, "--client PATH is required"},
      {master, "--port 0 --folder '" + dir.File("none") + "'", 3, "does not exist or is not readable"},
      {pack, "--kind agent --version 0 module.dll", 2, "bad value for --version"},
      {pack, "--kind agent module.dll", 2, "--version N is required"},
      {pack, "--kind agent --version 3 '" + dir.File("none.dll") + "'", 3, "cannot read"},
      {pack, "--kind agent --version 3 '" + dir.File("module.dll") + "' --out '" + dir.File("none/x.htm") + "'", 3,
       "cannot write"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunProgram(dir, c.program, c.arguments);
    const std::string name = c.program.substr(c.program.rfind('/') + 1) + " " + c.arguments;
    EXPECT_EQ(o.status, c.status) << name << "\n" << o.err;
    EXPECT_NE((c.status == 0 ? o.out : o.err).find(c.said), std::string::npos) << name << "\n" << o.out << o.err;
    if (c.status == 0) {
      EXPECT_EQ(o.err, "") << name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("a-file.bak")));
  EXPECT_EQ(dir.Read("a-file"), "") << "a file at the control socket's path is left alone";
  close(held);
}

// A config file's relative paths are its own folder's, whatever the working folder; every log
// line begins with its UTC time to the millisecond.
TEST(OperatorPrograms, ConfigPathsFromItsFolderAndTimedLogLines) {
  qv::testing::TempDir dir;
  dir.Write("etc/rules.txt", "1 com_maxfps in 30 125\n");
  dir.Write("etc/shots/.keep", "");
  dir.Write("etc/qvserver.conf",
            "direct = yes\nrules = rules.txt\nuploads = shots\nnumbers = 5,6,7,8\n"
            "schedule = after 0 s screenshot 0 320 240\n");
  ServerProcess server({"--config", dir.File("etc/qvserver.conf")});
  ASSERT_GT(server.Port(), 0) << server.Log();
  Peer player(server.Port());
  player.Send(PlainFrame(KeyReply()));
  ASSERT_FALSE(player.Receive().empty()) << server.Log();
  const std::string token = qv::sim::SimServer::DeriveToken(5, 6, 7, 8);
  player.Send(qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0', token));
  EXPECT_EQ(Unscramble(player.Receive(), token), "K1 com_maxfps in 30 125\n");
  ASSERT_FALSE(player.Receive().empty()) << "the screenshot request";
  const std::string shot = PngFile(12, 9);
  for (const std::string& m : UploadMessages('A', "qv000001.png", shot))
    player.Send(qv::sim::SimServer::AuthorizedFrame(m, token));
  ASSERT_TRUE(server.WaitLines("; saved as ", 1, 3000)) << server.Log();
  std::size_t saved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("etc/shots")))
    saved += entry.path().extension() == ".png" ? 1 : 0;
  EXPECT_EQ(saved, 1u);
  server.Type("quit");
  ASSERT_TRUE(server.WaitLines("stopped:", 1, 3000));
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z qvserver: \S.*)");
  std::istringstream lines(server.Log());
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_GE(count, 6u);
}

// An upload is logged as it begins, restarts and finishes or is abandoned, never piece by piece;
// a screenshot request's line tells the picture the client's pixel budget leaves.
TEST(OperatorPrograms, UploadLifeLinesAndTheEffectiveScreenshotSize) {
  qv::testing::TempDir dir;
  ServerProcess server({"--direct", "--numbers", "5,6,7,8", "--idle-seconds", "2"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  Peer player(server.Port());
  player.Send(PlainFrame(KeyReply()));
  ASSERT_FALSE(player.Receive().empty()) << server.Log();
  const std::string token = qv::sim::SimServer::DeriveToken(5, 6, 7, 8);
  const auto say = [&](const std::string& m) { player.Send(qv::sim::SimServer::AuthorizedFrame(m, token)); };
  say(std::string("Dw AUTH") + '\0');
  ASSERT_TRUE(server.WaitLines("authorized", 1, 3000)) << server.Log();
  // 640x480 scales by 15/16 to 311x232 within 82000 pixels, then to whole groups of four.
  const struct {
    const char* request;
    const char* effective;
  } sizes[] = {{"screenshot 0", "640x480 at 50%,50% rate 1 within 0 s, effective 308x232"},
               {"screenshot 0 0 800 600 50 50 4", "800x600 at 50%,50% rate 4 within 0 s, effective 800x600"},
               {"screenshot 0 0 4096 4096 0 0 2", "rate 2 within 0 s, effective 548x548"},
               {"screenshot 0 0 100 100 0 0 3", "effective 100x100 or larger (the client picks rate 1, 2 or 4)"}};
  for (const auto& c : sizes) {
    server.Type(c.request);
    EXPECT_TRUE(server.WaitLines(c.effective, 1, 3000)) << c.request << "\n" << server.Log();
    player.Receive(500);
  }

  const std::size_t escapes = server.Count("\\x");  // of the key reply and the acknowledgement
  const std::string shot = PngFile(40, 40, true);
  const std::vector<std::string> upload = UploadMessages('A', "qv000001.png", shot);
  ASSERT_GE(upload.size(), 4u);
  say(upload[0]);
  say(upload[1]);
  say(upload[0]);  // the client starts it over
  for (std::size_t i = 1; i < upload.size(); ++i) say(upload[i]);
  ASSERT_TRUE(server.WaitLines("; PNG 40x40", 1, 3000)) << server.Log();
  const std::vector<std::string> second = UploadMessages('B', "qv000002.png", shot);
  say(second[0]);
  say(second[1]);
  ASSERT_TRUE(server.WaitLines("upload B-qv000002.png from slot 0 127.0.0.1:" + std::to_string(player.Port()) +
                                   " abandoned: the session ended with 1024 of " + std::to_string(shot.size()) +
                                   " bytes",
                               1, 5000))
      << server.Log();
  const std::string digest = qv::HexDigest(shot.data(), static_cast<std::uint32_t>(shot.size()), 0);
  EXPECT_TRUE(server.Has("upload A-qv000001.png from slot 0 127.0.0.1:" + std::to_string(player.Port()) +
                         " begun: " + std::to_string(shot.size()) + " bytes, digest " + digest));
  EXPECT_TRUE(server.Has("upload A-qv000001.png from slot 0 127.0.0.1:" + std::to_string(player.Port()) +
                         " restarted: " + std::to_string(shot.size()) + " bytes"));
  EXPECT_EQ(server.Count("QV_E 'H"), 0u) << server.Log();
  EXPECT_EQ(server.Count("QV_E 'G"), 0u) << server.Log();
  EXPECT_EQ(server.Count("\\x"), escapes) << "nothing of the PNG's bytes reaches the log";
}

// The console that lasts: commands through the control socket after standard input has closed,
// each answered on its connection; SIGHUP reads a changed rules file (the next player gets the new
// rules), and a reload that cannot read it keeps the old; SIGTERM stops it with its summary.
TEST(OperatorPrograms, ControlSocketAfterStandardInputClosedAndReloadOnSighup) {
  qv::testing::TempDir dir;
  dir.Write("rules.txt", "1 com_maxfps in 30 125\n");
  const std::string socketPath = dir.File("control");
  ServerProcess server({"--direct", "--numbers", "5,6,7,8", "--rules", dir.File("rules.txt"), "--control", socketPath});
  ASSERT_GT(server.Port(), 0) << server.Log();
  struct stat info {};
  ASSERT_EQ(stat(socketPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "the operator's alone";
  server.CloseInput();

  const auto ask = [&](const std::string& command, const std::string& until) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string line = command + "\n";
      if (write(fd, line.data(), line.size()) < 0) answer = "(not written)";
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (answer.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        char chunk[4096];
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
      }
    }
    close(fd);
    return answer;
  };
  const std::string token = qv::sim::SimServer::DeriveToken(5, 6, 7, 8);
  // A player authorized: its rule set, the one read now.
  const auto join = [&](Peer& player) {
    player.Send(PlainFrame(KeyReply()));
    player.Receive();
    player.Send(qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0', token));
    return Unscramble(player.Receive(), token);
  };
  Peer first(server.Port());
  EXPECT_EQ(join(first), "K1 com_maxfps in 30 125\n") << server.Log();

  EXPECT_NE(ask("sessions", "session slot 0").find("console: 1 sessions\n"), std::string::npos) << server.Log();
  const std::string asked = ask("screenshot 0", "effective");
  EXPECT_NE(asked.find("to slot 0 127.0.0.1:" + std::to_string(first.Port()) + " screenshot request 1: 640x480"),
            std::string::npos)
      << asked;
  EXPECT_EQ(Unscramble(first.Receive(), token).substr(0, 2), "I0") << "the request went to the player";
  EXPECT_NE(ask("frobnicate", "help").find("console: unknown command frobnicate"), std::string::npos);

  dir.Write("rules.txt", "1 com_maxfps in 60 90\n");
  kill(server.Pid(), SIGHUP);
  ASSERT_TRUE(server.WaitLines("reloaded: rule set 23 bytes, 0 schedule lines", 1, 3000)) << server.Log();
  Peer second(server.Port());
  EXPECT_EQ(join(second), "K1 com_maxfps in 60 90\n") << server.Log();

  std::filesystem::remove(dir.File("rules.txt"));
  kill(server.Pid(), SIGHUP);
  ASSERT_TRUE(server.WaitLines("reload refused, the rules and schedule kept: cannot read the rules file", 1, 3000))
      << server.Log();
  Peer third(server.Port());
  EXPECT_EQ(join(third), "K1 com_maxfps in 60 90\n") << server.Log();

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(server.Has("stopped: 3 sessions")) << server.Log();
  EXPECT_FALSE(std::filesystem::exists(socketPath)) << "the socket goes with the program";
}

// The log and `sessions` name each player: the guid of its key reply and announcement, the name
// of its reply for the "name" cvar; the values it reports are judged by the rules, and its
// uploads counted.
TEST(OperatorPrograms, SessionsNameThePlayerItsRuleBreachesAndUploads) {
  qv::testing::TempDir dir;
  dir.Write("rules.txt", "1 com_maxfps in 30 125\n2 r_picmip in 0 2\n3 cl_guid exclude CHEAT\n3\n");
  ServerProcess server({"--direct", "--numbers", "5,6,7,8", "--rules", dir.File("rules.txt")});
  ASSERT_GT(server.Port(), 0) << server.Log();
  Peer player(server.Port());
  const std::string label = "slot 0 127.0.0.1:" + std::to_string(player.Port());
  player.Send(PlainFrame(KeyReply()));
  ASSERT_FALSE(player.Receive().empty()) << server.Log();
  EXPECT_TRUE(server.WaitLines(label + " is player \"?\" guid 0123456789ABCDEF0123456789ABCDEF", 1, 3000));
  const std::string token = qv::sim::SimServer::DeriveToken(5, 6, 7, 8);
  const auto say = [&](const std::string& m) { player.Send(qv::sim::SimServer::AuthorizedFrame(m, token)); };
  say(std::string("Dw AUTH") + '\0');
  say(std::string("BM FEDCBA9876543210FEDCBA9876543210") + '\0');
  say(std::string("Mname = \"^1Big\\Bad\"") + '\0');
  say(std::string("Lcom_maxfps = \"333\"") + '\0');   // broken: a report
  say(std::string("Mr_picmip = \"1\"") + '\0');       // kept
  say(std::string("Mcl_guid = \"mycheat\"") + '\0');  // broken: the text is upper-cased first
  ASSERT_TRUE(server.WaitLines("reply from " + label, 4, 3000)) << server.Log();
  server.Type("screenshot 0");
  ASSERT_TRUE(server.WaitLines("screenshot request 1", 1, 3000));
  const std::string png = PngFile(8, 8);
  for (const std::string& m : UploadMessages('A', "qv000001.png", png)) say(m);
  ASSERT_TRUE(server.WaitLines("; PNG 8x8", 1, 3000)) << server.Log();
  server.Type("sessions");
  ASSERT_TRUE(server.WaitLines("session " + label, 1, 3000)) << server.Log();
  const std::string who = "player \"^1Big\\x5CBad\" guid FEDCBA9876543210FEDCBA9876543210";
  EXPECT_TRUE(server.Has(label + " is " + who)) << server.Log();
  EXPECT_TRUE(server.Has(label + " broke rule 1 com_maxfps in 30 125: \"333\"")) << server.Log();
  EXPECT_TRUE(server.Has(label + " broke rule 3 cl_guid exclude CHEAT: \"mycheat\"")) << server.Log();
  EXPECT_FALSE(server.Has("broke rule 2")) << server.Log();
  EXPECT_TRUE(server.Has("session " + label + " authorized, " + who +
                         ", 2 rule breaches, the last 3 cl_guid exclude CHEAT: \"mycheat\", uploads 1 saved 0 failed"))
      << server.Log();
}

// The samples the README starts: qvserver with the example config (its paths from the config's
// folder) sends the example rules without their comment lines and asks for the player's name
// first; qvmaster publishes the example folder.
TEST(OperatorPrograms, TheExampleConfigRulesAndMasterFolderRun) {
  qv::testing::TempDir dir;
  std::filesystem::copy(QV_EXAMPLES_DIR, dir.File("examples"), std::filesystem::copy_options::recursive);
  const std::string rules = dir.Read("examples/rules.txt");
  ASSERT_EQ(rules.rfind("# ", 0), 0u) << "the sample starts with a comment line";
  ServerProcess server({"--config", dir.File("examples/qvserver.conf"), "--direct"});
  ASSERT_GT(server.Port(), 0) << server.Log();
  Peer player(server.Port());
  player.Send(PlainFrame(KeyReply()));
  ASSERT_FALSE(player.Receive().empty()) << server.Log();
  const std::string token = qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004);
  player.Send(qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0', token));
  EXPECT_EQ(Unscramble(player.Receive(), token), "K" + rules.substr(rules.find('\n') + 1));
  EXPECT_EQ(Unscramble(player.Receive(), token), std::string("BAname") + '\0');
  EXPECT_EQ(server.Stop(), 0);

  qv::testing::ProgramProcess master(
      {QV_MASTER_PROGRAM_PATH, "--port", "0", "--folder", dir.File("examples/masterfiles"), "--seconds", "10"});
  EXPECT_GT(master.Port(), 0) << master.Log();
  EXPECT_EQ(master.Stop(), 0);
}

// The path of a program on PATH, or empty.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// Headless Chromium on a file, bounded in time, with a profile of its own; its standard output.
std::string Chromium(const std::string& browser, const qv::testing::TempDir& dir, const std::string& what,
                     const std::string& file) {
  const std::string profile = dir.File("profile-" + std::to_string(std::rand()));
  std::filesystem::create_directories(profile);
  const std::string command = "timeout -k 5 60 '" + browser +
                              "' --headless --disable-gpu --no-first-run "
                              "--disable-background-networking --disable-component-update --disable-sync "
                              "--user-data-dir='" +
                              profile + "' " + (geteuid() == 0 ? "--no-sandbox " : "") +
                              "--run-all-compositor-stages-before-draw --virtual-time-budget=3000 " + what +
                              " 'file://" + file + "' 2>/dev/null >'" + dir.File("chromium.out") + "'";
  if (std::system(command.c_str()) != 0) return std::string();
  return dir.Read("chromium.out");
}

// The evidence page of a session of two players and three uploads, as a real browser shows it:
// three rows, newest first, each image loaded at its picture's size, the players' names and
// guids shown as text (a name that looks like markup stays text), a breach beside the upload
// that followed it. The rendered page is kept as evidence_page.png in the build tree.
TEST(OperatorPrograms, TheEvidencePageInAHeadlessBrowser) {
  const std::string browser = OnPath("chromium");
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  qv::testing::TempDir dir;
  dir.Write("uploads/.keep", "");
  dir.Write("rules.txt", "1 com_maxfps in 30 125\n1\n");
  ServerProcess server(
      {"--direct", "--numbers", "5,6,7,8", "--uploads", dir.File("uploads"), "--rules", dir.File("rules.txt")});
  ASSERT_GT(server.Port(), 0) << server.Log();
  const std::string token = qv::sim::SimServer::DeriveToken(5, 6, 7, 8);
  Peer alice(server.Port()), bob(server.Port());
  const auto say = [&](Peer& p, const std::string& m) { p.Send(qv::sim::SimServer::AuthorizedFrame(m, token)); };
  const auto join = [&](Peer& p, const std::string& guid, const std::string& name) {
    p.Send(PlainFrame(KeyReply()));
    p.Receive();
    say(p, std::string("Dw AUTH") + '\0');
    p.Receive();
    say(p, "BM " + guid + '\0');
    say(p, "Mname = \"" + name + "\"" + '\0');
  };
  join(alice, "AAAA0000AAAA0000AAAA0000AAAA0000", "Alice");
  join(bob, "BBBB1111BBBB1111BBBB1111BBBB1111", "<b>Bob</b> & co");
  ASSERT_TRUE(server.WaitLines("reply from", 2, 3000)) << server.Log();
  const auto upload = [&](Peer& p, long slot, char tag, const std::string& name, unsigned width) {
    server.Type("screenshot " + std::to_string(slot));
    p.Receive();
    for (const std::string& m : UploadMessages(tag, name, PngFile(width, 30))) say(p, m);
    return server.WaitLines("; PNG " + std::to_string(width) + "x30; saved as", 1, 3000);
  };
  ASSERT_TRUE(upload(alice, 0, 'A', "qv000001.png", 40)) << server.Log();
  say(bob, std::string("Lcom_maxfps = \"333\"") + '\0');
  ASSERT_TRUE(server.WaitLines("broke rule", 1, 3000)) << server.Log();
  ASSERT_TRUE(upload(bob, 1, 'A', "qv000001.png", 50)) << server.Log();
  ASSERT_TRUE(upload(alice, 0, 'B', "qv000002.png", 60)) << server.Log();

  // The page with a check appended: once it has loaded, each image's natural size and the rows'
  // texts as the browser has them, in a <pre> the DOM dump shows.
  const std::string page = dir.Read("uploads/index.html");
  ASSERT_NE(page.find("</html>"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("uploads/index.html.tmp")));
  dir.Write("uploads/check.html",
            page +
                "<script>window.addEventListener('load', () => { const out = document.createElement('pre');"
                "out.id = 'check'; out.textContent = [...document.querySelectorAll('tr.upload')].map(r =>"
                "r.querySelector('img').naturalWidth + '|' + r.querySelector('.name').textContent + '|' +"
                "r.querySelector('.guid').textContent + '|' + r.cells[5].textContent).join('\\n');"
                "document.body.appendChild(out); });</script>\n");
  const std::string dom = Chromium(browser, dir, "--dump-dom", dir.File("uploads/check.html"));
  const std::size_t at = dom.find("<pre id=\"check\">");
  ASSERT_NE(at, std::string::npos) << dom;
  const std::string check = dom.substr(at + 16, dom.find("</pre>", at) - at - 16);
  EXPECT_EQ(check,
            "60|Alice|AAAA0000AAAA0000AAAA0000AAAA0000|none reported\n"
            "50|&lt;b&gt;Bob&lt;/b&gt; &amp; co|BBBB1111BBBB1111BBBB1111BBBB1111|"
            "1 com_maxfps in 30 125: \"333\"\n"
            "40|Alice|AAAA0000AAAA0000AAAA0000AAAA0000|none reported")
      << dom;
  EXPECT_EQ(dom.find("<b>Bob"), std::string::npos) << "a player's name is never markup";

  const std::string shot = std::filesystem::absolute("evidence_page.png").string();
  std::filesystem::remove(shot);
  Chromium(browser, dir, "--window-size=1280,800 --screenshot='" + shot + "'", dir.File("uploads/index.html"));
  ASSERT_TRUE(std::filesystem::exists(shot)) << "the rendered page";
  std::ifstream in(shot, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// The relay's re-announcement 'P': a session it names goes on (its player keeps being answered),
// and a qvserver started after the players joined lists them at once.
TEST(OperatorPrograms, TheRelaysAnnouncementsKeepSessionsAndListPlayersAfterARestart) {
  Relay relay;
  const qv::tools::RelayPlayer p = Player(3, 27003), q = Player(4, 27004);
  {
    ServerProcess server({"--relay", relay.Address()});
    ASSERT_GT(server.Port(), 0) << server.Log();
    relay.Aim(server.Port());
    relay.Send('J', p);
    relay.Send('F', p, PlainFrame(KeyReply()));
    qv::tools::RelayPlayer to;
    std::string frame;
    ASSERT_TRUE(relay.Receive(to, frame)) << server.Log();
    relay.Send('P', p);
    relay.Send('F', p,
               qv::sim::SimServer::AuthorizedFrame(std::string("Dw AUTH") + '\0',
                                                   qv::sim::SimServer::DeriveToken(1001, 2002, 3003, 4004)));
    EXPECT_TRUE(server.WaitLines("slot 3 127.0.0.1:27003 authorized", 1, 3000)) << "the session went on\n"
                                                                                << server.Log();
    EXPECT_FALSE(server.Has("session ended"));
  }
  ServerProcess restarted({"--relay", relay.Address()});
  ASSERT_GT(restarted.Port(), 0) << restarted.Log();
  relay.Aim(restarted.Port());
  relay.Send('P', p);
  relay.Send('P', q);
  ASSERT_TRUE(restarted.WaitLines("held by the relay", 2, 3000)) << restarted.Log();
  restarted.Type("sessions");
  ASSERT_TRUE(restarted.WaitLines("console: 2 sessions", 1, 3000)) << restarted.Log();
  EXPECT_TRUE(restarted.WaitLines("session slot 4 127.0.0.1:27004 opened", 1, 1000)) << restarted.Log();
}

}  // namespace

#endif  // QV_SERVER_PROGRAM_PATH
