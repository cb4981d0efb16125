// Incoming packets: kinds, the PacketKey and its key reply, authorized packets and their check,
// and packets that are short, lie about their length or are very long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/packet_dispatch.h"
#include "sim/sim_server.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::ClientHarness;
using testing::Text;

// The reference server's 'E' packet; lengthDelta makes its length field lie.
std::string AuthorizedPacket(const std::string& message, const std::string& token, int lengthDelta = 0) {
  std::string packet = sim::SimServer::AuthorizedFrame(message, token);
  // A negative lengthDelta wraps in the cast and the unsigned sum wraps back: 5 bytes with -1
  // gives 4. Only the length at bytes 8 and 9, high byte first, is rewritten; the check value and
  // message stay those of the true frame.
  const std::size_t n = message.size() + static_cast<std::size_t>(lengthDelta);
  packet[8] = static_cast<char>((n >> 8) & 0xFF);
  packet[9] = static_cast<char>(n & 0xFF);
  return packet;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    h.game.ClearRecords();
  }
  int Dispatch(const std::string& packet) {
    std::vector<std::uint8_t> bytes = Bytes(packet);
    bytes.push_back(0);
    return DispatchPacket(h.client, h.Context(), static_cast<std::int32_t>(packet.size()), bytes.data());
  }
  std::string Key() const {
    std::string key;
    for (int i = 0; i < 4; ++i) key += static_cast<char>((h.client.link.packetKey >> (8 * i)) & 0xFF);
    return key;
  }
  std::string KeyReply() const { return "J" + Key() + h.client.link.playerGuid.c_str() + std::string(1, '\0'); }
  ClientHarness h;
};

TEST_F(DispatchTest, PlainPacketsNeedTheKey) {
  EXPECT_EQ(Dispatch("QV_P" + Key() + "Ahello %s %d"), 1);
  ASSERT_EQ(h.game.printed.size(), 1u);
  EXPECT_EQ(h.game.printed[0].text, "hello %s %d") << "server text is never a format";
  EXPECT_EQ(h.game.printed[0].flags, QV_PRINT_SET_APART);
  EXPECT_TRUE(h.game.packets.empty());
  EXPECT_EQ(h.client.link.dispatchCounter, 1u);

  std::string bigEndian = Key();
  std::swap(bigEndian[0], bigEndian[3]);
  std::swap(bigEndian[1], bigEndian[2]);
  EXPECT_EQ(Dispatch("QV_P" + bigEndian + "Ahello"), 0);
  ASSERT_EQ(h.SentMessages().size(), 1u);
  EXPECT_EQ(h.SentMessages()[0], KeyReply());
  EXPECT_EQ(h.SentMessages()[0].size(), 38u);
  EXPECT_EQ(h.client.link.dispatchCounter, 1u);
}

TEST_F(DispatchTest, OtherKinds) {
  EXPECT_EQ(Dispatch("QV_M"), 1);
  // The kind is taken from the fourth byte alone; the three before it need not be "QV_".
  EXPECT_EQ(Dispatch("xxxMwhatever follows"), 1);
  EXPECT_EQ(h.game.CountPrinted("MASTER PACKET HERE"), 2);
  // Unknown, missing and cut-short kinds return 1 as well, so 1 does not mean that a packet had
  // any effect.
  for (const char* kind : {"QV_Z", "QV_", "Q", "", "QV_C\x01\x02", "QV_1abc"}) EXPECT_EQ(Dispatch(kind), 1) << kind;
  EXPECT_TRUE(h.game.packets.empty());
}

TEST_F(DispatchTest, AuthorizedPackets) {
  char numbers[] = "x 9 8 7 6";
  h.Cb(QV_CB_AUTH_TOKEN, 0, numbers);
  const std::string token = h.client.link.authToken.c_str();
  EXPECT_EQ(Dispatch(AuthorizedPacket("Asecret text", token)), 1);
  EXPECT_TRUE(h.game.Printed("secret text"));
  EXPECT_TRUE(h.client.link.authorizedTraffic);

  // n = 0 with the seed as check value: an empty message, whose opcode is the NUL, ignored.
  const std::uint32_t before = h.client.link.dispatchCounter;
  EXPECT_EQ(Dispatch(std::string("QV_E\x7a\x3c\x91\xe5\x00\x00", 10)), 1);
  EXPECT_EQ(h.client.link.dispatchCounter, before + 1);

  h.game.ClearRecords();
  EXPECT_EQ(Dispatch(AuthorizedPacket("Awrong token", "another token")), 0);
  EXPECT_EQ(Dispatch(AuthorizedPacket("Along", token, +1)), 0) << "length field says one more";
  EXPECT_EQ(Dispatch(AuthorizedPacket("Along", token, -1)), 0) << "length field says one less";
  EXPECT_EQ(Dispatch("QV_E\x01\x02"), 0) << "truncated inside the header";
  EXPECT_TRUE(h.game.printed.empty());
  EXPECT_TRUE(h.game.packets.empty()) << "failed checks are not answered";
}

TEST_F(DispatchTest, AuthorizedWithoutTokenWhenUnscrambled) {
  ASSERT_TRUE(h.client.link.authToken.Empty());
  // Callback 18 has not run, so the client holds no token and takes an unscrambled message.
  EXPECT_EQ(Dispatch(AuthorizedPacket("Aplain", "")), 1);
  EXPECT_TRUE(h.game.Printed("plain"));
}

TEST_F(DispatchTest, ShortAndLongPackets) {
  // Every cut of a plain packet: no read outside it (checked by the sanitizer build), and a key
  // field cut short is a wrong key.
  for (int n = 0; n <= 9; ++n) {
    const std::string packet = ("QV_P" + Key() + "A").substr(0, static_cast<std::size_t>(n));
    h.game.ClearRecords();
    // With 4 to 7 bytes the kind is there but the key is not whole. Shorter cuts have no kind, 8
    // bytes is an empty message and 9 is a bare opcode.
    const bool partialKey = n >= 4 && n < 8;
    EXPECT_EQ(Dispatch(packet), partialKey ? 0 : 1) << n << " bytes";
    EXPECT_EQ(h.SentMessages().size(), partialKey ? 1u : 0u) << n << " bytes";
  }
  const std::string big(64 * 1024, 'w');
  EXPECT_EQ(Dispatch("QV_P" + Key() + "A" + big), 1);
  EXPECT_EQ(h.game.printed.back().text.size(), 4096u) << "one message, cut at the message buffer";
  // The length field has 16 bits: 65001 fits as FD E9, while the 65537 bytes of "A" and all of big
  // would wrap to 1.
  EXPECT_EQ(Dispatch(AuthorizedPacket("A" + big.substr(0, 65000), "")), 1);
}

// Builds its own harness because the fixture would already have started the client.
TEST(DispatchBeforeStart, PacketsWaitForStartUp) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "0");
  h.Ca();
  std::vector<std::uint8_t> packet = Bytes(std::string("QV_P\x01\x02\x03\x04Ahi", 11));
  h.Packet(packet, 3);
  h.RunFor(1000);
  // Must hold before going on, since the next part expects exactly one queued packet.
  ASSERT_EQ(h.client.queue.Count(), 0) << "three retries used up, nothing answered";
  EXPECT_TRUE(h.game.packets.empty());

  // Enough retries to outlast both the wait with the cvar off and the start-up after it.
  h.Packet(packet, 50);
  h.RunFor(100);
  EXPECT_EQ(h.client.queue.Count(), 1) << "kept while its retries last";
  h.game.SetCvar("cl_quorvex", "1");
  h.RunFor(200);
  EXPECT_TRUE(h.client.life.started);
  EXPECT_FALSE(h.game.packets.empty()) << "after start-up the wrong key is answered";
}

}  // namespace
}  // namespace qv
