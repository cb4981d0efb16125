// cb's fixed answers, the AuthToken of event 18 and name completion, driven through the entry
// function behind cb.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

// Sends event codes straight to the entry function and checks what comes back in the return value,
// in the caller's buffer or on the game's console. Apart from the fixed answers, which are asked
// again after start-up, the answers are checked without running a frame. Hex turns a binary token
// into lower-case digits up to its NUL, so tokens can be compared and shown as text.
std::string Hex(const char* text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(HostInterface, FixedAnswersBeforeAndAfterStartUp) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "0");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(h.Cb(QV_CB_VERSION), 1034);
    EXPECT_EQ(h.Cb(QV_CB_FIXED_19), QV_CB_FIXED_ANSWER);
    EXPECT_EQ(h.Cb(QV_CB_FIXED_20), QV_CB_FIXED_ANSWER);
    EXPECT_EQ(h.Cb(QV_CB_FIXED_21), QV_CB_FIXED_ANSWER);
    EXPECT_EQ(h.Cb(52), 0);
    EXPECT_EQ(h.Cb(1000), 0);
    h.game.SetCvar("cl_quorvex", "1");
    h.Start();
    ASSERT_TRUE(h.client.life.started);
  }
}

TEST(HostInterface, EnableQuestionsFollowTheEnabledFlag) {
  ClientHarness h;
  h.game.SetCvar("cl_quorvex", "1");
  EXPECT_EQ(h.Cb(QV_CB_ENABLE_STATE), QV_CB_NOT_ENABLED);
  EXPECT_EQ(h.Cb(QV_CB_IS_ENABLED), 0) << "not enabled yet, even though cl_quorvex is 1";
  EXPECT_EQ(h.Cb(QV_CB_ENABLE), 0);
  EXPECT_EQ(h.game.CvarValue("cl_quorvex"), "1");
  EXPECT_EQ(h.Cb(QV_CB_ENABLE_STATE), 0);
  EXPECT_EQ(h.Cb(QV_CB_IS_ENABLED), 1);
  h.game.SetCvar("cl_quorvex", "0");
  EXPECT_EQ(h.Cb(QV_CB_IS_ENABLED), 0);
  EXPECT_EQ(h.Cb(QV_CB_DISABLE), 0);
  EXPECT_EQ(h.Cb(QV_CB_ENABLE_STATE), 0) << "disabling only affects the next game start";
  EXPECT_TRUE(h.game.Printed("The Quorvex Client will be disabled the NEXT TIME upon startup."));
}

TEST(HostInterface, AuthTokenFromTheGame) {
  ClientHarness h;
  char text[] = "auth 1 2 3 4";
  const auto* token = reinterpret_cast<const char*>(h.Cb(QV_CB_AUTH_TOKEN, 0, text));
  ASSERT_NE(token, nullptr);
  // Worked out independently from the base text and the mixing polynomial.
  EXPECT_EQ(Hex(token), "635a59a0d8125b509156adf8b5d4b4b8faf855d8206e45f0452c9f9ca28aa470");
  EXPECT_STREQ(text, "auth 1 2 3 4") << "the game's text is left as it was";
  EXPECT_EQ(token, h.client.link.authToken.c_str());

  char other[] = "\"something else\" 1 2 3 4";
  EXPECT_EQ(Hex(reinterpret_cast<const char*>(h.Cb(QV_CB_AUTH_TOKEN, 0, other))), Hex(token))
      << "argument 0 is not used";

  char two[] = "x 7";
  EXPECT_EQ(Hex(reinterpret_cast<const char*>(h.Cb(QV_CB_AUTH_TOKEN, 0, two))),
            "3c333279b1eb34296a2f86d18ead8d91d3d12eb1f9471ec91e0578757b637d49")
      << "missing numbers count as 0";
  EXPECT_EQ(std::strlen(h.client.link.authToken.c_str()), 32u);

  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(h.Cb(QV_CB_AUTH_TOKEN, 0, nullptr))), 32u)
      << "no text: all numbers 0";
}

// One row gives the buffer before event 51, the buffer after it, and how many console lines the
// call prints.
struct CompletionCase {
  const char* typed;
  const char* completed;  // null: no change
  int linesPrinted;
};

TEST(HostInterface, NameCompletion) {
  const CompletionCase cases[] = {
      {"qv_cl_e", "qv_cl_enable ", 0},
      {"QV_CVARCH", "QV_CVARCHanged ", 0},  // what was typed keeps its case
      {"qv_LogP", nullptr, 3},              // qv_LogPw and qv_LogPort: the text, then both
      {"qv_ss", nullptr, 4},
      {"qv_zz", nullptr, 0},
      {"", nullptr, 33},  // the text and all 32 names
      {"qv_Sleep", "qv_Sleep ", 0},
  };
  for (const CompletionCase& c : cases) {
    ClientHarness h;
    char buffer[64] = {};
    std::strncpy(buffer, c.typed, sizeof buffer - 1);
    EXPECT_EQ(h.Cb(QV_CB_COMPLETE, 0, buffer), 0);
    EXPECT_STREQ(buffer, c.completed != nullptr ? c.completed : c.typed) << c.typed;
    EXPECT_EQ(static_cast<int>(h.game.printed.size()), c.linesPrinted) << c.typed;
  }
}

TEST(HostInterface, CompletionListsCommandsBeforeSettings) {
  ClientHarness h;
  char buffer[32] = "qv_ss";
  h.Cb(QV_CB_COMPLETE, 0, buffer);
  const auto lines = h.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "qv_ss");
  EXPECT_EQ(lines[1], "qv_SsOptions - Set local QV screenshot options");
  EXPECT_EQ(lines[2], "qv_SsLog [0=No, 1=Yes (default=1)]");
  EXPECT_EQ(lines[3], "qv_SsSave [0=No, 1=Yes (default=0)]");
}

TEST(HostInterface, CompletionListsEveryNameInTableOrder) {
  ClientHarness h;
  char buffer[32] = "";
  h.Cb(QV_CB_COMPLETE, 0, buffer);
  const std::vector<std::string> names = {"qv_cl_Enable",   "qv_cl_Disable",  "qv_Load",        "qv_Ver",
                                          "qv_Plist",       "qv_SsOptions",   "qv_GetSs",       "qv_CvarList",
                                          "qv_CvarVal",     "qv_BindSrch",    "qv_CvarSrch",    "qv_CvarUser",
                                          "qv_CvarChanged", "qv_WriteCfg",    "qv_RegNameFull", "qv_RegNamePartial",
                                          "qv_RegNameDel",  "qv_RegNameList", "qv_Power",       "qv_Kick",
                                          "qv_MsgPrefix",   "qv_Security",    "qv_Sleep",       "qv_LogToFile",
                                          "qv_SsLog",       "qv_SsSave",      "qv_RegNameFn",   "qv_RegNamePw",
                                          "qv_LogUser",     "qv_LogPw",       "qv_LogAddr",     "qv_LogPort"};
  const auto lines = h.Lines();
  ASSERT_EQ(lines.size(), names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(lines[i + 1].substr(0, lines[i + 1].find(' ')), names[i]) << "line " << i + 1;
  }
  EXPECT_EQ(lines[14], "qv_WriteCfg [filename (default=qvcl.cfg) - Save settings");
  EXPECT_EQ(lines[23], "qv_Sleep [# of Milliseconds (default=250)]");
}

}  // namespace
}  // namespace qv
