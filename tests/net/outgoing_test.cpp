// Frames of messages to the anti-cheat server: plain 'P' with the PacketKey, authorized 'E' with
// the check value and the scrambled message, decoded here independently of the client's code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/outgoing.h"
#include "net/packet_dispatch.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::ClientHarness;
using testing::Text;

// The receiver's side, written from the frame layout: descramble, then sum the plain bytes.
std::vector<std::uint8_t> DecodeAuthorized(const std::vector<std::uint8_t>& frame, const std::string& token,
                                           bool* checkOk) {
  const std::size_t n = (frame[8] << 8) | frame[9];
  std::vector<std::uint8_t> plain(frame.begin() + 10, frame.begin() + 10 + static_cast<long>(n));
  std::uint32_t running = 0x7A3C91E5u;
  for (std::size_t i = 0; i < n; ++i) {
    plain[i] ^= static_cast<std::uint8_t>(token[i % token.size()]);
    const std::int32_t s = static_cast<std::int8_t>(plain[i]);
    running += (static_cast<std::uint32_t>(s) + 0x29u) * 0x0001003Fu + static_cast<std::uint32_t>(i);
  }
  const std::uint32_t check = (frame[4] << 24) | (frame[5] << 16) | (frame[6] << 8) | frame[7];
  *checkOk = running == check;
  return plain;
}

class OutgoingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    h.client.link.packetKey = 0x0A0B0C0D;
    h.game.ClearRecords();
  }
  void SetToken() {
    char text[] = "x 1 2 3 4";
    h.Cb(QV_CB_AUTH_TOKEN, 0, text);
    token = h.client.link.authToken.c_str();
  }
  void Send(const std::string& message) { SendToServer(h.client, h.Context(), message.size(), message.data()); }
  ClientHarness h;
  std::string token;
};

TEST_F(OutgoingTest, PlainFrames) {
  Send("hello");
  EXPECT_EQ(Text(h.LastPacket()), std::string("QV_P\x0D\x0C\x0B\x0A", 8) + "hello");
  Send("");
  EXPECT_EQ(h.LastPacket().size(), 8u);
  Send(std::string(1500, 'z'));
  EXPECT_EQ(h.LastPacket().size(), 1108u) << "cut to 1100 message bytes";
  EXPECT_EQ(h.client.scheduler.sentThisDrain, 3);
}

TEST_F(OutgoingTest, AuthorizedFrames) {
  SetToken();
  // Golden bytes worked out by hand from the token of (1, 2, 3, 4) and the check constants.
  Send(std::string("B\x01\xff x", 5));
  const auto frame = h.LastPacket();
  ASSERT_EQ(frame.size(), 15u);
  EXPECT_EQ(Text(frame), std::string("QV_E\x7b\xe3\xfa\x08\x00\x05\x21\x5b\xa6\x80\xa0", 15));
  bool ok = false;
  EXPECT_EQ(Text(DecodeAuthorized(frame, token, &ok)), std::string("B\x01\xff x", 5));
  EXPECT_TRUE(ok);

  // The dispatcher's verifier accepts the same bytes and restores the message.
  std::vector<std::uint8_t> body(frame.begin() + 4, frame.end());
  EXPECT_EQ(VerifyAuthorizedBody(token.c_str(), body.data(), static_cast<std::int32_t>(body.size())), 6);
  EXPECT_EQ(Text({body.begin() + 6, body.end()}), std::string("B\x01\xff x", 5));

  Send("");
  EXPECT_EQ(Text(h.LastPacket()), std::string("QV_E\x7a\x3c\x91\xe5\x00\x00", 10)) << "check value is the seed";

  Send(std::string(1500, 'q'));
  ASSERT_EQ(h.LastPacket().size(), 1110u);
  EXPECT_EQ(h.LastPacket()[8], 1100 >> 8);
  EXPECT_EQ(h.LastPacket()[9], 1100 & 0xFF);
  DecodeAuthorized(h.LastPacket(), token, &ok);
  EXPECT_TRUE(ok);
}

TEST_F(OutgoingTest, KeyRepliesAreAlwaysPlain) {
  SetToken();
  SendKeyReply(h.client, h.Context());
  const auto frame = h.LastPacket();
  ASSERT_EQ(frame.size(), 8u + 38u) << "'J', key, 32 characters, NUL";
  EXPECT_EQ(Text({frame.begin(), frame.begin() + 8}), std::string("QV_P\x0D\x0C\x0B\x0A", 8));
  EXPECT_EQ(Text({frame.begin() + 8, frame.end()}),
            std::string("J\x0D\x0C\x0B\x0A", 5) + h.client.link.playerGuid.c_str() + '\0');
}

}  // namespace
}  // namespace qv
