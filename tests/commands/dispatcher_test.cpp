// Console lines through the dispatcher: the requests each command and keyword sends (byte for
// byte, NUL included), forwarding with its rate limit, and what lines nothing takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;
using testing::Text;

// Gives each test a started client whose start-up output and packets are already cleared, so what
// the tests count comes from their own lines.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    h.game.ClearRecords();
  }
  // Queues one line and runs frames until it has been handled.
  void Type(const std::string& line) { h.Type(line); }
  // Messages of the frames sent since the last call (all plain here: no AuthToken).
  std::vector<std::string> Sent() {
    std::vector<std::string> messages;
    // The first 8 bytes of a frame are skipped to reach the message; a shorter frame would make
    // the range invalid.
    for (const auto& frame : h.game.packets) messages.push_back(Text({frame.begin() + 8, frame.end()}));
    h.game.packets.clear();
    return messages;
  }
  ClientHarness h;
};

TEST_F(DispatcherTest, RequestsOfCommandsAndKeywords) {
  // A literal "\0" would append nothing, since it ends at its first NUL; the one-character string
  // does add the byte.
  const std::string nul(1, '\0');
  // The rows fix the argument rules: a leading quote goes but an inner one stays, a trailing
  // comment is cut, and 300 characters become 255. A command without an argument still sends a
  // request.
  struct Case {
    std::string line, message;
  } cases[] = {
      {"qv_Plist", "BD " + nul},
      {"QV_PLIST  two words ", "BD two words" + nul},
      {"qv_Plist \"quoted\" rest", "BD quoted\" rest" + nul},
      {"qv_Kick 3 now", "U3 now" + nul},
      {"qv_CvarVal cl_name // a comment", "BBcl_name" + nul},
      {"QV_CVAR= sv_cheats", "BBsv_cheats" + nul},
      {"qv_CvarVal " + std::string(300, 'v'), "BB" + std::string(255, 'v') + nul},
      {"qv_Power", "BJ " + nul},
      {"qv_power 2", "BJ 2" + nul},
      {"QV_RCON status", "Vstatus" + nul},
      {"qv_rcon", "V" + nul},
  };
  for (const Case& c : cases) {
    Type(c.line);
    EXPECT_EQ(Sent(), std::vector<std::string>{c.message}) << c.line;
  }
  EXPECT_TRUE(h.game.printed.empty()) << h.game.Transcript();
}

TEST_F(DispatcherTest, RequestsNeverOutgrowAFrame) {
  Type("qv_Plist " + std::string(3000, 'p'));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // 1100 is 3 for "BD ", 1096 of the 3000 characters, and the NUL.
  EXPECT_EQ(sent[0].size(), 1100u);
  EXPECT_EQ(sent[0].back(), '\0') << "the request keeps its terminator";
  EXPECT_EQ(sent[0].substr(0, 4), "BD p");
}

TEST_F(DispatcherTest, PacketKeywordSendsTheRawBytes) {
  Type("QV_PKT abc");
  EXPECT_EQ(Sent(), std::vector<std::string>{" abc"}) << "from the separator on, no NUL";
  Type("qv_pkt");
  EXPECT_EQ(Sent(), std::vector<std::string>{""}) << "exactly six: an empty request";
  // A byte count below six cuts the keyword itself: no request, just an unknown line.
  char shortLine[] = "QV_PKT";
  h.Cb(QV_CB_CONSOLE_LINE, 5, shortLine);
  h.Frame(16);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(h.Lines(), std::vector<std::string>{"Unknown Command/Setting: QV_PK"});
}

TEST_F(DispatcherTest, ForwardedLinesAndTheirRateLimit) {
  const std::string line = "qv_YPG_say hello  // not a comment here";
  Type(line);
  Type(line);
  Type(line);
  // A forwarded line goes out whole behind an 'A', its comment included. Two pass at once and the
  // third is dropped without a printed message; after RunFor(2100) forwarding works again.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"A" + line + '\0', "A" + line + '\0'})) << "the third is dropped";
  h.RunFor(2100);
  Type("qv_ypg_again");
  EXPECT_EQ(Sent(), std::vector<std::string>{std::string("Aqv_ypg_again") + '\0'});
  Type("qv_ypg_" + std::string(2000, 'y'));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 1100u);
  EXPECT_EQ(sent[0].back(), '\0');
  EXPECT_TRUE(h.game.printed.empty()) << h.game.Transcript();
}

TEST_F(DispatcherTest, LinesThatNothingTakes) {
  Type("qv_ver");
  Type("QV_VER");
  EXPECT_EQ(h.game.CountPrinted("Quorvex Client (v1.034 | A0) Enabled"), 2);
  h.game.ClearRecords();
  Type("qv_verx");
  Type("qv_Sleep\t100");
  Type("   qv_nothing   // trailing comment");
  Type("");
  Type("// only a comment");
  EXPECT_EQ(h.Lines(),
            (std::vector<std::string>{"Unknown Command/Setting: qv_verx", "Unknown Command/Setting: qv_Sleep\t100",
                                      "Unknown Command/Setting: qv_nothing", "Unknown Command/Setting: "}));
  EXPECT_EQ(h.client.settings.sleep, 60);
}

TEST_F(DispatcherTest, NextMasterKeywordMakesTheContactDue) {
  h.platform.SetTick(5000000);
  Type("qv_nextmaster");
  // 5000016 is the tick set above plus 16; putting the contact 1800000 before it, at 3200016,
  // makes that much time appear to have passed.
  EXPECT_EQ(h.client.masters.lastContact, 5000016u - 1800000u);
}

TEST(DispatcherDisabled, OnlyEnableWorksWhileOff) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "0");
  h.Ca();
  for (const char* line : {"qv_ypg_hello", "qv_Sleep 100", "QV_PKT xyz", "qv_ver"}) {
    // Cleared per line, so the answer and the empty packet list belong to the line under test.
    h.game.ClearRecords();
    h.Line(line);
    h.Frame(16);
    EXPECT_EQ(h.Lines(), std::vector<std::string>{"Quorvex Client is currently Disabled"}) << line;
    EXPECT_TRUE(h.game.packets.empty());
  }
  EXPECT_EQ(h.client.settings.sleep, 60);
}

}  // namespace
}  // namespace qv
