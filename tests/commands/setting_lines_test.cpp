// Setting lines: how each kind reads, clamps and shows its value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/protocol.h"
#include "support/seeded_md5.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    h.game.ClearRecords();
  }
  // The lines printed for one typed line.
  std::vector<std::string> Type(const std::string& line) {
    // Clearing first makes the result the output of this line alone, handled in the one frame that
    // follows.
    h.game.ClearRecords();
    h.Line(line);
    h.Frame(16);
    return h.Lines();
  }
  ClientHarness h;
};

// The rows run in order on one client, so a row without a value shows what an earlier row left:
// qv_scanrate alone prints 65535 from the row before it. Reordering rows can change the expected
// texts.
TEST_F(SettingsTest, EveryKindReadsClampsAndShows) {
  // Numbers out of range move to the nearer bound, and text without digits counts as 0, so
  // qv_Sleep abc gives 20. A yes/no setting turns -1 into 1, not 0. qv_MsgPrefix keeps 31 of 40
  // characters, and a lone quote stays as its value while a pair gives an empty one.
  struct Case {
    std::string line, shown;
  } cases[] = {
      {"qv_Sleep", "qv_Sleep = 60 (20 to 500)"},
      {"qv_Sleep 5", "qv_Sleep = 20 (20 to 500)"},
      {"qv_Sleep 900", "qv_Sleep = 500 (20 to 500)"},
      {"QV_SLEEP 100", "qv_Sleep = 100 (20 to 500)"},
      {"qv_Sleep \"250\"", "qv_Sleep = 250 (20 to 500)"},
      {"qv_Sleep -40", "qv_Sleep = 20 (20 to 500)"},
      {"qv_Sleep abc", "qv_Sleep = 20 (20 to 500)"},
      {"qv_Sleep  99999999999", "qv_Sleep = 500 (20 to 500)"},
      {"qv_LogToFile -1", "qv_LogToFile = 1 (0=No, 1=Yes)"},
      {"qv_LogToFile 7", "qv_LogToFile = 1 (0=No, 1=Yes)"},
      {"qv_LogToFile x", "qv_LogToFile = 0 (0=No, 1=Yes)"},
      {"qv_Security 0", "qv_Security = 0 (0=No, 1=Yes)"},
      {"qv_SsLog", "qv_SsLog = 1 (0=No, 1=Yes)"},
      {"qv_SsSave 1", "qv_SsSave = 1 (0=No, 1=Yes)"},
      {"qv_MsgPrefix \"^2My Prefix\"", "qv_MsgPrefix = ^2My Prefix"},
      {"qv_MsgPrefix " + std::string(40, 'm'), "qv_MsgPrefix = " + std::string(31, 'm')},
      {"qv_MsgPrefix \"\"", "qv_MsgPrefix = "},
      {"qv_MsgPrefix \"", "qv_MsgPrefix = \""},
      {"qv_LogUser player one", "qv_LogUser = player one"},
      {"qv_LogPort 0", "qv_LogPort = 1 (1 to 65535)"},
      {"qv_LogPort 70000", "qv_LogPort = 65535 (1 to 65535)"},
      {"QV_SCANRATE 70000", "QV_SCANRATE = 65535 (0 to 65535)"},
      {"qv_scanrate", "QV_SCANRATE = 65535 (0 to 65535)"},
      {"QV_LAN 1", "QV_LAN = 1 (0 to 1)"},
      {"QV_IGNORE 5", "QV_IGNORE = 1 (0 to 1)"},
      {"QV_AUTOEXEC server.cfg", "QV_AUTOEXEC = server.cfg"},
      {"QV_FRAMEBUDGET", "QV_FRAMEBUDGET = 1000 (100 to 50000)"},
      {"qv_framebudget 10", "QV_FRAMEBUDGET = 100 (100 to 50000)"},
      {"QV_FRAMEBUDGET 2500", "QV_FRAMEBUDGET = 2500 (100 to 50000)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Type(c.line), std::vector<std::string>{c.shown}) << c.line;
  EXPECT_EQ(h.client.settings.sleep, 500);
  EXPECT_EQ(h.client.settings.ignore, 1);
  EXPECT_EQ(h.client.settings.frameBudget, 2500);
  // The lone quote is from the last qv_MsgPrefix row.
  EXPECT_STREQ(h.Context()->messagePrefix, "\"") << "the game's copy follows the setting";
  Type("qv_MsgPrefix ^3Q");
  EXPECT_STREQ(h.Context()->messagePrefix, "^3Q");
}

// Matching just the first eight characters would take this line as qv_Sleep 100; the unchanged 60
// shows that it was not.
TEST_F(SettingsTest, ANameMustEndAtABlank) {
  EXPECT_EQ(Type("qv_Sleepy 100"), std::vector<std::string>{"Unknown Command/Setting: qv_Sleepy 100"});
  EXPECT_EQ(h.client.settings.sleep, 60);
}

TEST_F(SettingsTest, PasswordsAreShownAsAsterisks) {
  EXPECT_EQ(Type("qv_LogPw s3cret"), std::vector<std::string>{"qv_LogPw = ******"});
  // The key is the digest of the six password characters without a NUL, under kRemoteLogSeed, so
  // the test can rebuild it.
  const Md5Digest key = SeededMD5("s3cret", 6, kRemoteLogSeed);
  EXPECT_EQ(0, std::memcmp(h.client.settings.remoteLogKey, key.bytes, 16));
  EXPECT_EQ(Type("qv_LogPw \"\""), std::vector<std::string>{"qv_LogPw = "});
  EXPECT_EQ(0, std::memcmp(h.client.settings.remoteLogKey, key.bytes, 16)) << "an emptied password keeps the key";
  // The first line is checked by itself, which leaves room for further output from this setting;
  // the transcript check covers the rest.
  const auto shown = Type("qv_RegNamePw abc");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "qv_RegNamePw = ***");
  EXPECT_EQ(h.game.Transcript().find("abc"), std::string::npos);
}

TEST_F(SettingsTest, RemoteLogAddressIsResolved) {
  // The host has to be known before the line is typed. remoteLogAddress then holds the resolved
  // number while logAddr keeps the name as typed.
  h.platform.AddHost("logs.example", "10.20.30.40");
  Type("qv_LogAddr 127.0.0.1");
  EXPECT_STREQ(h.client.settings.remoteLogAddress.c_str(), "127.0.0.1");
  Type("qv_LogAddr logs.example");
  EXPECT_STREQ(h.client.settings.remoteLogAddress.c_str(), "10.20.30.40");
  EXPECT_STREQ(h.client.settings.logAddr.c_str(), "logs.example");
  Type("qv_LogAddr nowhere.invalid");
  EXPECT_STREQ(h.client.settings.remoteLogAddress.c_str(), "nowhere.invalid") << "a failed lookup keeps the text";
}

}  // namespace
}  // namespace qv
