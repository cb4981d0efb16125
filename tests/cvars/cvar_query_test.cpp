// The server's 'B' queries and the player's search and list commands, driven through packets and
// console lines against the SimGame: the replies byte for byte (NUL included), the secrets they
// never carry, their length limits, and what the client asks the game and trusts of its answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

// Stands between the client and the SimGame: records every QueryValue question and may answer in
// the game's place (a misbehaving game).
struct QuerySpy {
  std::vector<std::pair<int, std::string>> questions;
  // Returns true when it has answered; *result is then the callback's result.
  std::function<bool(std::int32_t code, char* buffer, std::intptr_t* result)> answer;
};
QuerySpy* g_spy = nullptr;

std::intptr_t QV_CDECL SpyQuery(std::int32_t code, char* buffer) {
  g_spy->questions.emplace_back(code, buffer);
  std::intptr_t result = 0;
  if (g_spy->answer && g_spy->answer(code, buffer, &result)) return result;
  return sim::SimGame::Current()->QueryValue(code, buffer);
}

// A message as sent: the text and its NUL.
std::string Msg(std::string text) {
  text.push_back('\0');
  return text;
}
using Messages = std::vector<std::string>;
using Lines = std::vector<std::string>;

class CvarQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Start();
    // The game's own cvars at their defaults, so that only what a test changes counts as changed.
    const std::vector<sim::Cvar> cvars = h.game.Cvars();
    for (const sim::Cvar& c : cvars) h.game.DefineCvar(c.name, c.value, c.value, c.flags);
    h.game.ClearRecords();
    g_spy = &spy;
    h.Context()->QueryValue = &SpyQuery;
  }
  void TearDown() override { g_spy = nullptr; }

  // One 'B' packet with this body; the messages the client sent in answer.
  Messages Query(const std::string& body) {
    h.game.packets.clear();
    spy.questions.clear();
    h.ServerMessage("B" + body);
    Handle();
    return h.SentMessages();
  }
  // One console line; what it printed.
  Lines Typed(const std::string& line) {
    h.game.printed.clear();
    spy.questions.clear();
    h.Line(line);
    Handle();
    return h.Lines();
  }
  // Working frames come a sleep interval apart and drain the queue every other time: two of them
  // handle what was queued.
  void Handle() {
    for (int i = 0; i < 2; ++i) h.Frame(static_cast<std::uint32_t>(h.client.settings.sleep));
  }
  // The inputs of the questions with this code since the last Query or Typed.
  std::vector<std::string> Asked(int code) const {
    std::vector<std::string> inputs;
    for (const auto& q : spy.questions) {
      if (q.first == code) inputs.push_back(q.second);
    }
    return inputs;
  }

  ClientHarness h;
  QuerySpy spy;
};

TEST_F(CvarQueryTest, ValueRepliesAndTheirSecrets) {
  h.game.DefineCvar("sv_PassWord", "hunter2", "");
  h.game.DefineCvar("my_cdkey", "ABCD-1234", "");
  h.game.DefineCvar("cl_long", std::string(300, 'v'), "");
  const std::string name300(300, 'n');
  struct Case {
    std::string body;
    Messages sent;
  } cases[] = {
      {"Aname", {Msg("Mname = \"Player\"")}},
      {"ANAME", {Msg("MNAME = \"Player\"")}},
      {"Anosuch", {Msg("Mnosuch = \"\"")}},
      {"A", {Msg("M = \"\"")}},
      {"Acl_long", {Msg("Mcl_long = \"" + std::string(255, 'v') + "\"")}},
      {"A" + name300, {Msg("M" + std::string(255, 'n') + " = \"\"")}},
      // Names with the two words, in any case and anywhere, get no answer at all.
      {"Asv_PassWord", {}},
      {"ASV_PASSWORD", {}},
      {"Apass", {}},
      {"Amy_cdkey", {}},
      {"AMy_CdKeY", {}},
      {"Bsv_password", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Query(c.body), c.sent) << c.body.substr(0, 20);
    EXPECT_FALSE(h.client.rules.valueReports) << c.body.substr(0, 20);
  }
  Query("Amy_cdkey");
  const auto asked = Asked(QV_QUERY_CVAR);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "my_cdkey"), 0) << "a secret is not even asked of the game";
}

TEST_F(CvarQueryTest, ValueQueryWithBSwitchesValueReportsOnUntilTheServerChanges) {
  EXPECT_EQ(Query("Bname"), Messages{Msg("Lname = \"Player\"")});
  EXPECT_TRUE(h.client.rules.valueReports);
  EXPECT_EQ(Query("Aname"), Messages{Msg("Mname = \"Player\"")});
  EXPECT_TRUE(h.client.rules.valueReports) << "'A' leaves them as they are";
  h.Join("10.0.0.1:27960");
  EXPECT_FALSE(h.client.rules.valueReports);
}

class CvarQueryBindTest : public CvarQueryTest {
 protected:
  void SetUp() override {
    CvarQueryTest::SetUp();
    h.game.SetBinding(9, "TAB", "+scores");
    h.game.SetBinding(32, "SPACE", "+moveup");
    h.game.SetBinding(120, "x", "+movedown");
    h.game.SetBinding(200, "F1", "");  // unbound
  }
};

TEST_F(CvarQueryBindTest, RepliesAndConsoleListings) {
  EXPECT_EQ(Query("Emove"), Messages{Msg("A[SPACE = +moveup] [x = +movedown] [2 key binding matches found]")});
  EXPECT_EQ(Asked(QV_QUERY_FIND_BINDING), (std::vector<std::string>{"0 move", "33 move", "121 move"}));
  EXPECT_EQ(Asked(QV_QUERY_KEY_NAME), (std::vector<std::string>{"32", "120"}));
  EXPECT_EQ(Asked(QV_QUERY_BINDING), (std::vector<std::string>{"32", "120"}));

  EXPECT_EQ(Query("Escores"), Messages{Msg("A[TAB = +scores] [1 key binding match found]")});
  EXPECT_EQ(Query("Enothing"), Messages{Msg("A[0 key binding matches found]")});
  EXPECT_EQ(Query("E"),
            Messages{Msg("A[TAB = +scores] [SPACE = +moveup] [x = +movedown] [3 key binding matches found]")});
  EXPECT_EQ(Asked(QV_QUERY_FIND_BINDING).front(), "0 ") << "an empty text: the digit, one blank, nothing else";
  h.game.packets.clear();

  EXPECT_EQ(Typed("qv_BindSrch move"), (Lines{"SPACE = +moveup", "x = +movedown", "\"move\" found in 2 key bindings"}));
  EXPECT_EQ(h.game.printed[0].flags, QV_PRINT_ORDINARY);
  EXPECT_EQ(Typed("QV_BIND? scores"), (Lines{"TAB = +scores", "\"scores\" found in 1 key binding"}));
  EXPECT_EQ(Typed("qv_BindSrch"),
            (Lines{"TAB = +scores", "SPACE = +moveup", "x = +movedown", "\"\" found in 3 key bindings"}));
  EXPECT_TRUE(h.game.packets.empty()) << "the commands never talk to the server";
}

TEST_F(CvarQueryBindTest, BindingsHoldingTheSecretWordsAreHeldBackFromTheServer) {
  h.game.SetBinding(59, "F5", "rconpassword hunter2");
  h.game.SetBinding(60, "F6", "say my CdKey is ABCD");
  h.game.SetBinding(61, "F7", "+movepass");
  h.game.SetBinding(62, "F8", "say hello");
  EXPECT_EQ(Query("E"), Messages{Msg("A[TAB = +scores] [SPACE = +moveup] [F8 = say hello] [x = +movedown] "
                                     "[4 key binding matches found]")});
  EXPECT_EQ(Query("Ehunter"), Messages{Msg("A[0 key binding matches found]")});
  EXPECT_EQ(Typed("qv_BindSrch hunter"), (Lines{"F5 = rconpassword hunter2", "\"hunter\" found in 1 key binding"}))
      << "the player's own command shows everything";
}

TEST_F(CvarQueryBindTest, OverlongReplyKeepsWhatFitsAndCountsEverything) {
  // Entries of 248 characters: the placeholder and four of them make 993; a fifth would pass
  // 1024, a short one after it still fits.
  const std::string longCommand = "go" + std::string(238, 'a');
  for (int key = 1; key <= 5; ++key) h.game.SetBinding(key, "K" + std::to_string(key), longCommand);
  std::string kept;
  for (int key = 1; key <= 4; ++key) kept += "[K" + std::to_string(key) + " = " + longCommand + "] ";
  // The fifth is left out but counted; 993 + the summary's 29 stays below 1024.
  auto sent = Query("Ego");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Msg("A" + kept + "[5 key binding matches found]"));
  EXPECT_EQ(sent[0].size(), 1023u);

  // A short entry still fits after the left-out one; now the summary no longer does.
  h.game.SetBinding(6, "K6", "go");
  sent = Query("Ego");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Msg("A" + kept + "[K6 = go] "));
}

TEST_F(CvarQueryBindTest, SearchTextIsCutToFitTheBuffer) {
  Query("E" + std::string(300, 's'));
  ASSERT_FALSE(Asked(QV_QUERY_FIND_BINDING).empty());
  EXPECT_EQ(Asked(QV_QUERY_FIND_BINDING)[0], "0 " + std::string(253, 's')) << "number, blank and text: 255 characters";
  h.game.SetBinding(1234, "K", std::string(260, 's'));
  Query("E" + std::string(300, 's'));
  ASSERT_EQ(Asked(QV_QUERY_FIND_BINDING).size(), 2u);
  EXPECT_EQ(Asked(QV_QUERY_FIND_BINDING)[1], "1235 " + std::string(250, 's'));
}

TEST_F(CvarQueryBindTest, AnswersLongerThanTheBufferAreCut) {
  // A well-behaved game cuts a 300-character binding to 255; a misbehaving one fills all 256 bytes.
  h.game.SetBinding(5, "LONG", std::string(300, 'b'));
  EXPECT_EQ(Query("Ebbb"), Messages{Msg("A[LONG = " + std::string(255, 'b') + "] [1 key binding match found]")});

  spy.answer = [](std::int32_t code, char* buffer, std::intptr_t* result) {
    if (code != QV_QUERY_BINDING && code != QV_QUERY_KEY_NAME) return false;
    std::memset(buffer, code == QV_QUERY_BINDING ? 'z' : 'y', 256);
    *result = 0;
    return true;
  };
  EXPECT_EQ(Query("Ebbb"), Messages{Msg("A[" + std::string(255, 'y') + " = " + std::string(255, 'z') +
                                        "] [1 key binding match found]")});
}

TEST_F(CvarQueryBindTest, GameThatEndsOrStallsEndsTheSearch) {
  struct Case {
    const char* what;
    std::function<bool(std::int32_t, char*, std::intptr_t*)> answer;
    std::string sent;
  } cases[] = {
      {"negative key",
       [](std::int32_t code, char* buffer, std::intptr_t* result) {
         if (code != QV_QUERY_FIND_BINDING) return false;
         std::strcpy(buffer, "-1");
         *result = 0;
         return true;
       },
       "A[0 key binding matches found]"},
      {"key name fails: the key stays counted",
       [](std::int32_t code, char*, std::intptr_t* result) {
         if (code != QV_QUERY_KEY_NAME) return false;
         *result = 1;
         return true;
       },
       "A[1 key binding match found]"},
      {"binding fails",
       [](std::int32_t code, char*, std::intptr_t* result) {
         if (code != QV_QUERY_BINDING) return false;
         *result = 1;
         return true;
       },
       "A[1 key binding match found]"},
      {"game answers a key before the start",
       [](std::int32_t code, char* buffer, std::intptr_t* result) {
         if (code != QV_QUERY_FIND_BINDING) return false;
         std::strcpy(buffer, "9");
         *result = 0;
         return true;
       },
       "A[TAB = +scores] [1 key binding match found]"},
  };
  for (const Case& c : cases) {
    spy.answer = c.answer;
    EXPECT_EQ(Query("Emove"), Messages{Msg(c.sent)}) << c.what;
  }
}

class CvarQuerySearchTest : public CvarQueryTest {
 protected:
  void SetUp() override {
    CvarQueryTest::SetUp();
    h.game.DefineCvar("cl_speed", "320", "320");
    h.game.DefineCvar("cl_compass", "1", "1");    // "pass" inside a longer word
    h.game.DefineCvar("cl_mode", "Passive", "");  // in the value
    h.game.DefineCvar("cl_CDKEY", "x", "");
    h.game.DefineCvar("sv_fps", "20", "20");
  }
};

TEST_F(CvarQuerySearchTest, ReplyDropsLinesWithSecretsConsoleShowsThemAll) {
  EXPECT_EQ(Query("Fcl_"), Messages{Msg("Q\"cl_quorvex \"1\"\" \"cl_speed \"320\"\" [2 cvar matches found]")});
  EXPECT_EQ(Asked(QV_QUERY_NEXT_CVAR_LINE), std::vector<std::string>(6, "cl_")) << "the text again for each call";
  EXPECT_EQ(Query("Fspeed"), Messages{Msg("Q\"cl_speed \"320\"\" [1 cvar match found]")});
  EXPECT_EQ(Query("Fcompass"), Messages{Msg("Q[0 cvar matches found]")});
  EXPECT_EQ(Query("F"), Query("F")) << "the game starts again after each end";

  EXPECT_EQ(Typed("qv_CvarSrch cl_"), (Lines{"cl_quorvex \"1\"", "cl_speed \"320\"", "cl_compass \"1\"",
                                             "cl_mode \"Passive\"", "cl_CDKEY \"x\"", "\"cl_\" found in 5 cvars"}));
  EXPECT_EQ(Typed("QV_CVAR? fps"), (Lines{"sv_fps \"20\"", "\"fps\" found in 1 cvar"}));
  EXPECT_EQ(Typed("qv_CvarSrch nothing"), (Lines{"\"nothing\" found in 0 cvars"}));
}

TEST_F(CvarQuerySearchTest, OverlongReplyKeepsWhatFitsBelow990) {
  // Lines of 209 characters, entries of 212: after four the reply holds 849 characters; a fifth
  // line would pass 990 and is left out, a short one after it still goes in.
  std::string kept;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "lim_" + std::to_string(i);
    h.game.DefineCvar(name, std::string(201, 'x'), "");
    if (i <= 4) kept += "\"" + name + " \"" + std::string(201, 'x') + "\"\" ";
  }
  h.game.DefineCvar("lim_s", "1", "");
  EXPECT_EQ(Query("Flim_"), Messages{Msg("Q" + kept + "\"lim_s \"1\"\" [6 cvar matches found]")});

  Query("F" + std::string(300, 'q'));
  ASSERT_FALSE(Asked(QV_QUERY_NEXT_CVAR_LINE).empty());
  EXPECT_EQ(Asked(QV_QUERY_NEXT_CVAR_LINE)[0], std::string(255, 'q'));
}

TEST_F(CvarQuerySearchTest, GameLinesLongerThanTheBufferAreCut) {
  spy.answer = [calls = 0](std::int32_t code, char* buffer, std::intptr_t* result) mutable {
    if (code != QV_QUERY_NEXT_CVAR_LINE) return false;
    *result = calls++ == 0 ? 0 : 1;
    std::memset(buffer, 'z', 256);  // no NUL anywhere
    return true;
  };
  EXPECT_EQ(Query("Fz"), Messages{Msg("Q\"" + std::string(255, 'z') + "\" [1 cvar match found]")});
}

TEST_F(CvarQueryTest, UserCvarsByTheirFlags) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    bool user;
  } cases[] = {
      {"u_128", 0x80, true},  {"u_129", 0x81, false}, {"u_0", 0, false},
      {"u_144", 0x90, false}, {"u_192", 0xC0, false}, {"u_130", 0x82, true},
      {"u_384", 0x180, true}, {"", 0x80, false},      {"u_password", 0x80, true},  // names only: nothing to hide
  };
  for (const Case& c : cases) h.game.DefineCvar(c.name, "1", "1", c.flags);
  EXPECT_EQ(Query("G"), Messages{Msg("Q\"u_128\" \"u_130\" \"u_384\" \"u_password\" [4 user cvars found]")});
  EXPECT_EQ(Typed("qv_CvarUser"), (Lines{"u_128", "u_130", "u_384", "u_password", "4 User-defined cvars found"}));

  h.game.SetCvar("seta_made", "1");  // the game's way of making one: user-created
  for (const Case& c : cases) h.game.RemoveCvar(c.name);
  EXPECT_EQ(Query("G"), Messages{Msg("Q\"seta_made\" [1 user cvar found]")});
  EXPECT_EQ(Typed("qv_CvarUser"), (Lines{"seta_made", "1 User-defined cvar found"}));
  h.game.RemoveCvar("seta_made");
  EXPECT_EQ(Query("G"), Messages{Msg("Q[0 user cvars found]")});
}

TEST_F(CvarQueryTest, UserCvarListLimitIsExact) {
  // Three names of 250: the reply holds 1 + 3 * 253 = 760. A name goes in while 760 + its
  // length stays below 990: 230 characters are left out, 229 still fit.
  std::string kept;
  for (char c : {'a', 'b', 'c'}) {
    h.game.SetCvar(std::string(250, c), "1");
    kept += "\"" + std::string(250, c) + "\" ";
  }
  h.game.SetCvar(std::string(230, 'd'), "1");
  h.game.SetCvar(std::string(229, 'e'), "1");
  const auto sent = Query("G");
  EXPECT_EQ(sent, Messages{Msg("Q" + kept + "\"" + std::string(229, 'e') + "\" [5 user cvars found]")});
}

TEST_F(CvarQueryTest, ChangedCvarsByNameOnly) {
  h.game.DefineCvar("sensitivity", "9", "5");
  h.game.DefineCvar("sv_password", "secret", "");
  h.game.DefineCvar("fov", "90", "90");
  EXPECT_EQ(Query("H"), Messages{Msg("Q\"sensitivity\" \"sv_password\" [2 changed cvars found]")});
  EXPECT_EQ(Typed("qv_CvarChanged"), (Lines{"sensitivity \"9\" (default \"5\")",
                                            "sv_password \"secret\" (default \"\")", "2 Changed cvars found"}));
  h.game.DefineCvar("sv_password", "", "");
  EXPECT_EQ(Query("H"), Messages{Msg("Q\"sensitivity\" [1 changed cvar found]")});
  EXPECT_EQ(Typed("qv_CvarChanged"), (Lines{"sensitivity \"9\" (default \"5\")", "1 Changed cvar found"}));
  // A name that comes with an empty text is skipped.
  spy.answer = [](std::int32_t code, char* buffer, std::intptr_t* result) {
    if (code != QV_QUERY_NEXT_CHANGED_CVAR) return false;
    *result = sim::SimGame::Current()->QueryValue(code, buffer);
    buffer[0] = '\0';
    return true;
  };
  EXPECT_EQ(Query("H"), Messages{Msg("Q[0 changed cvars found]")});
}

TEST_F(CvarQueryTest, OddBodies) {
  EXPECT_TRUE(Query("").empty()) << "empty body";
  EXPECT_TRUE(Query("Z").empty()) << "unknown letter";
  EXPECT_TRUE(Query("a").empty()) << "letters are not case-blind";
  EXPECT_EQ(Query("F"), Query("F")) << "no argument: the empty text";
  EXPECT_EQ(Query("F" + std::string(65536, 'x')), Messages{Msg("Q[0 cvar matches found]")});
  EXPECT_EQ(Query("A" + std::string(65536, 'x')), Messages{Msg("M" + std::string(255, 'x') + " = \"\"")});
  EXPECT_EQ(Query("Gextra"), Messages{Msg("Q[0 user cvars found]")}) << "an argument where none is taken";
}

TEST_F(CvarQueryTest, GameWithoutQueryValue) {
  h.Context()->QueryValue = nullptr;
  Handle();  // what the client does about a game without answers is not this test's business
  EXPECT_EQ(Query("Aname"), Messages{Msg("Mname = \"\"")});
  EXPECT_EQ(Query("E"), Messages{Msg("A[0 key binding matches found]")});
  EXPECT_EQ(Query("F"), Messages{Msg("Q[0 cvar matches found]")});
  EXPECT_EQ(Query("G"), Messages{Msg("Q[0 user cvars found]")});
  EXPECT_EQ(Query("H"), Messages{Msg("Q[0 changed cvars found]")});
  EXPECT_EQ(Typed("qv_CvarUser"), Lines{"0 User-defined cvars found"});
}

}  // namespace
}  // namespace qv
