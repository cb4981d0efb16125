// Cvar rules: loading from 'K' bodies, the rule table, the listing with verdicts, the periodic
// check with its notices, the rule requests, and the number reading and printing behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cvars/cvar_rules.h"
#include "testing/client_harness.h"

namespace qv {
namespace {

using testing::ClientHarness;

// A started client on a server, its hello handled, records cleared.
std::unique_ptr<ClientHarness> ReadyClient() {
  auto h = std::make_unique<ClientHarness>();
  h->Start();
  h->Join();
  // Set by hand because no hello from the server arrives here. While it is false the periodic
  // check sends no rule request, as RequestsWhileLoading shows, so tests that count requests
  // depend on it.
  h->client.modules.autoexecDone = true;
  // Drops what starting and joining printed or sent, so that a test can count lines and messages
  // from zero.
  h->game.ClearRecords();
  return h;
}

// Hands a 'K' body to the handler as the dispatcher does, in a working frame of its own: a
// writable NUL-terminated copy.
void Rules(ClientHarness& h, const std::string& body) {
  std::vector<char> copy(body.begin(), body.end());
  copy.push_back('\0');
  ContinueCvarListing(h.client, h.Context());
  HandleRulePacket(h.client, h.Context(), ServerMessage{copy.data(), static_cast<std::int32_t>(body.size())});
}

// Picks the rule requests out of all sent messages by their leading "BC ", so other traffic does
// not disturb the counts. The NUL stays in each string, which is why comparisons go through
// Request().
std::vector<std::string> Requests(const ClientHarness& h) {
  std::vector<std::string> requests;
  for (const std::string& m : h.SentMessages()) {
    if (m.rfind("BC ", 0) == 0) requests.push_back(m);
  }
  return requests;
}

// The message sent for a request with this load counter, its terminating NUL included.
std::string Request(int counter) {
  const std::string text = "BC " + std::to_string(counter);
  // The explicit length takes in the NUL that c_str() guarantees: counter 0 gives "BC 0" and a
  // NUL, five characters. Without it no comparison with a sent message would match.
  return std::string(text.c_str(), text.size() + 1);
}

// Notices start with the colour code "^3" and listing lines start with the cvar name, so the
// prefix tells the two apart in the same printed output.
std::vector<std::string> Notices(const ClientHarness& h) {
  std::vector<std::string> notices;
  for (const auto& p : h.game.printed) {
    if (p.text.rfind("^3", 0) == 0) notices.push_back(p.text);
  }
  return notices;
}

// Gives every test its own client, so rules, notice times and the load counter never carry over
// from one test to another. Pass runs one step of the periodic check at a time the test chooses.
// It does not move the platform clock, which a test must set itself when the arrival time of a
// rule matters.
class CvarRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { h = ReadyClient(); }
  void Pass(std::uint32_t now) { EvaluateNextRule(h->client, h->Context(), now); }
  const CvarRuleState& State() const { return h->client.rules; }

  std::unique_ptr<ClientHarness> h;
};

TEST_F(CvarRuleTest, ACountLineTheHeldRulesDoNotReachKeepsLoading) {
  // The bounds come as 2 0 and are stored as 0 to 2. The count line then asks for two rules while
  // one is held, so the load stays open, and the third line is not read at all, which leaves the
  // table at one rule.
  Rules(*h, "1 sensitivity in 2 0\n2\n3 never in 0 1");
  ASSERT_EQ(State().table.Count(), 1);
  const CvarRule& rule = *State().table.At(0);
  EXPECT_STREQ(rule.name, "sensitivity");
  EXPECT_EQ(rule.kind, kRuleInside);
  EXPECT_EQ(rule.low, 0.0);
  EXPECT_EQ(rule.high, 2.0);
  EXPECT_EQ(State().loadCounter, 0) << "counted to 1, then reset: rules are missing";
  EXPECT_TRUE(h->game.printed.empty()) << "no listing while incomplete";
}

TEST_F(CvarRuleTest, ASatisfiedCountLineCompletesAndShowsTheTable) {
  h->game.SetCvar("sensitivity", "1.2");
  Rules(*h, "1 sensitivity in 0 2\n1\n2 ignored in 0 1\n");
  EXPECT_EQ(State().loadCounter, -1);
  EXPECT_EQ(State().table.Count(), 1) << "lines after the count line are not read";
  ASSERT_EQ(h->game.printed.size(), 2u);
  EXPECT_EQ(h->game.printed[0].text, "sensitivity = \"1.2\" : must be INSIDE 0 to 2 (OK)");
  EXPECT_EQ(h->game.printed[0].flags, QV_PRINT_ORDINARY);
  EXPECT_EQ(h->game.printed[1].text, "0 Current Cvar Violations");
  EXPECT_EQ(h->game.printed[1].flags, QV_PRINT_ORDINARY);
}

TEST_F(CvarRuleTest, ABodyEndingInALineEndCompletesTheSet) {
  // What follows the last line end is an empty line, which reads as the count 0. Any number of
  // held rules reaches 0, so the set completes. In the tab cases that count comes early: the load
  // ends there and the second rule is never read, which leaves one rule.
  struct Case {
    const char* body;
    bool complete;
    int rules;
  } cases[] = {
      {"1 a in 0 2\n2 b out 0 2\n", true, 2},
      {"1 a in 0 2\r\n2 b out 0 2\r\n \r\n\t", true, 2},
      {"1 a in 0 2\n2 b out 0 2", false, 2},
      {"1 a in 0 2\n\n \r\n2 b out 0 2", false, 2},  // empty lines in between are passed over
      // Only blanks and line ends are passed over: a line holding a tab is a count line of 0.
      {"1 a in 0 2\n\t\n2 b out 0 2\n", true, 1},
      {"1 a in 0 2\n \t \n2 b out 0 2", true, 1},
  };
  for (const Case& c : cases) {
    auto client = ReadyClient();
    Rules(*client, c.body);
    EXPECT_EQ(client->client.rules.table.Count(), c.rules) << c.body;
    // The counter moves on by one for each rule taken, so an open load of two rules stands at 2,
    // while -1 marks a complete set.
    EXPECT_EQ(client->client.rules.loadCounter, c.complete ? -1 : 2) << c.body;
    EXPECT_EQ(client->game.Transcript().find("Current Cvar Violation") != std::string::npos, c.complete) << c.body;
  }
}

TEST_F(CvarRuleTest, LinesAndTheirResults) {
  struct Case {
    const char* line;
    std::int32_t result;
  } cases[] = {
      {"7", 7},  // a count line
      {"", 0},   // nothing at all counts as the count 0
      {"  12  ", 12},
      {"3000000000", -1},  // negative as a signed 32-bit number
      {"3000000000 a in 0 1", -1},
      {"2 \"\" in 0 1", 2},  // an empty name makes it a count line
      {"1 a in 0 1", -2},
      {"9 A IN 1 0", -1},    // the same rule: name case-blind, bounds swapped
      {"1 a in 0 1.5", -2},  // other bounds: a second rule beside the first
      {"1 a out 0 1", -2},   // another kind
      {"1 t include \"X Y\"", -2},
      {"1 T Include \"x y\"", -1},  // texts compare case-blind
      {"1 t exclude \"X Y\"", -2},
      {"1 a between 0 1", -1},
      {"1 a", -1},  // no kind word at all
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    EXPECT_EQ(ParseRuleLine(h->client, h->Context(), line.data()), c.result) << c.line;
    EXPECT_EQ(line, c.line) << "the line is left as it came";
  }
  EXPECT_EQ(State().table.Count(), 5);
}

TEST_F(CvarRuleTest, AnInvalidKindWordShowsTheWholeLineAndLaterLinesAreRead) {
  Rules(*h, "1 a in 0 2\n2 b inside \"1 2\"  3\n3 c OUT 1 2\n4 d Exclude X\n5 e INCLUDE Y");
  EXPECT_EQ(h->Lines(),
            std::vector<std::string>{"Unable to Add Cvar Check - Invalid Specification: 2 b inside \"1 2\"  3"});
  EXPECT_EQ(h->game.printed[0].flags, QV_PRINT_ORDINARY);
  ASSERT_EQ(State().table.Count(), 4);
  EXPECT_EQ(State().table.At(1)->kind, kRuleOutside);
  EXPECT_EQ(State().table.At(2)->kind, kRuleExclude);
  EXPECT_EQ(State().table.At(3)->kind, kRuleInclude);
  EXPECT_STREQ(State().table.At(3)->text, "Y");
}

TEST_F(CvarRuleTest, OnceCompleteABodyIsOneLine) {
  Rules(*h, "1 a in 0 2\n");
  ASSERT_EQ(State().loadCounter, -1);
  Rules(*h, "2 b in 0 1\n3 c in 0 1\n");  // one line: the second rule's words are extra words
  EXPECT_EQ(State().table.Count(), 2);
  EXPECT_EQ(State().loadCounter, -1) << "a rule line only adds";
  Rules(*h, "2");
  EXPECT_EQ(State().loadCounter, -1) << "a count equal to the rules held";
  // Two rules are held and the count says three, so the counter goes back to 0 and requests can
  // start again. The rules already held are kept.
  Rules(*h, "3");
  EXPECT_EQ(State().loadCounter, 0) << "a different count: loading again";
  EXPECT_EQ(State().table.Count(), 2);
}

TEST_F(CvarRuleTest, ListingShowsEachRuleWithItsVerdict) {
  // Number rules allow a tiny error: 5.0000005 still equals 5 and 5.00001 does not, and 0 to 2
  // accepts -0.0000009 but not 2.000002. Reading stops at the first character that is no number,
  // so 1.5abc is 1.5 and x is 0. For text rules the value is compared in upper case and the rule's
  // text as written, so "abc" is not found even in abc.
  struct Case {
    const char* rule;   // without its number; the cvar is named by the case
    const char* value;  // null: the game has no such cvar
    const char* shown;  // the listing line after "name = "
  } cases[] = {
      {"in 5 5", "5.0000005", "\"5.0000005\" : must be EQUAL to 5 (OK)"},
      {"in 5 5", "5.00001", "\"5.00001\" : must be EQUAL to 5 (VIOLATION)"},
      {"in 0 2", "1.5abc", "\"1.5abc\" : must be INSIDE 0 to 2 (OK)"},
      {"in 0 2", "-0.0000009", "\"-0.0000009\" : must be INSIDE 0 to 2 (OK)"},
      {"in 0 2", "2.000002", "\"2.000002\" : must be INSIDE 0 to 2 (VIOLATION)"},
      {"in 1 2", nullptr, "\"\" : must be INSIDE 1 to 2 (VIOLATION)"},
      {"in 0 2", "\"7\"", "\"7\" : must be INSIDE 0 to 2 (VIOLATION)"},
      {"in x y", "0", "\"0\" : must be EQUAL to 0 (OK)"},
      {"in 0.25 -1.5", "0", "\"0\" : must be INSIDE -1.5 to 0.25 (OK)"},
      {"out 0 1", "0.5", "\"0.5\" : must be OUTSIDE 0 to 1 (VIOLATION)"},
      {"out 0 1", "0.0000005", "\"0.0000005\" : must be OUTSIDE 0 to 1 (VIOLATION)"},
      {"out 0 1", "-0.1", "\"-0.1\" : must be OUTSIDE 0 to 1 (OK)"},
      {"out 0 1", "1.00001", "\"1.00001\" : must be OUTSIDE 0 to 1 (OK)"},
      {"out 3 3", "3", "\"3\" : must NOT be EQUAL to 3 (VIOLATION)"},
      {"include ABC", "xabcx", "\"xabcx\" : must INCLUDE \"ABC\" (OK)"},
      {"include ABC", "a bc", "\"a bc\" : must INCLUDE \"ABC\" (VIOLATION)"},
      {"include abc", "abc", "\"abc\" : must INCLUDE \"abc\" (VIOLATION)"},
      {"include ABC", nullptr, "\"\" : must INCLUDE \"ABC\" (VIOLATION)"},
      {"exclude CHEAT", "mycheat", "\"mycheat\" : must NOT INCLUDE \"CHEAT\" (VIOLATION)"},
      {"exclude CHEAT", "fair", "\"fair\" : must NOT INCLUDE \"CHEAT\" (OK)"},
      {"exclude \"A B\"", "\"a b", "\"a b\" : must NOT INCLUDE \"A B\" (VIOLATION)"},
  };
  std::string body;
  std::vector<std::string> expected;
  int violations = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "c" + std::to_string(i);
    // Every rule has the same number, since a leading number before a rule does not have to count
    // up. The separate names keep the rows from being taken as duplicates or sharing a value.
    body += "1 " + name + " " + cases[i].rule + "\n";
    if (cases[i].value != nullptr) h->game.SetCvar(name, cases[i].value);
    expected.push_back(name + " = " + cases[i].shown);
    if (expected.back().find("(VIOLATION)") != std::string::npos) ++violations;
  }
  expected.push_back(std::to_string(violations) + " Current Cvar Violations");
  Rules(*h, body);
  ASSERT_EQ(State().table.Count(), static_cast<std::int32_t>(std::size(cases)));
  EXPECT_EQ(h->Lines(), expected) << "shown when the set completes";

  // The first listing must go, or the second could not be compared on its own.
  h->game.ClearRecords();
  h->Line("qv_CvarList");
  h->RunFor(200);
  std::vector<std::string> listed;
  for (const std::string& line : h->Lines()) {
    if (line.rfind("^3", 0) != 0) listed.push_back(line);  // notices of the passes in between
  }
  EXPECT_EQ(listed, expected) << "and on qv_CvarList";
}

TEST_F(CvarRuleTest, SummaryIsSingularForOneViolationAndRaisedForAny) {
  struct Case {
    const char* values[2];
    const char* summary;
    int flags;
  } cases[] = {
      {{"1", "1"}, "0 Current Cvar Violations", 5},
      {{"9", "1"}, "1 Current Cvar Violation", 7},
      {{"9", "9"}, "2 Current Cvar Violations", 7},
  };
  Rules(*h, "1 a in 0 2\n2 b in 0 2\n");
  for (const Case& c : cases) {
    h->game.SetCvar("a", c.values[0]);
    h->game.SetCvar("b", c.values[1]);
    h->game.ClearRecords();
    ContinueCvarListing(h->client, h->Context());
    ShowCvarRules(h->client, h->Context());
    ASSERT_EQ(h->game.printed.size(), 3u);
    EXPECT_EQ(h->game.printed[2].text, c.summary);
    EXPECT_EQ(h->game.printed[2].flags, c.flags) << c.summary;
  }
}

TEST_F(CvarRuleTest, EachKindHasItsNoticeAtMostOncePerTenSeconds) {
  struct Case {
    const char* rule;
    const char* value;
    const char* notice;
  } cases[] = {
      {"in 5 5", "7", "c = 7 must be EQUAL to 5"},
      {"in 2 0", "2.5", "c = 2.5 must be INSIDE 0 to 2"},
      {"in 1 2", "\"3.14159265\"", "c = 3.141593 must be INSIDE 1 to 2"},
      {"out 3 3", "3", "c = 3 must NOT be EQUAL to 3"},
      {"out 1 0", "0.5", "c = 0.5 must be OUTSIDE 0 to 1"},
      {"include ABC", "\"a bc\"", "c = \"A BC\" must INCLUDE \"ABC\""},
      {"exclude CHEAT", "MyCheat", "c = \"MYCHEAT\" must NOT INCLUDE \"CHEAT\""},
  };
  for (const Case& c : cases) {
    auto client = ReadyClient();
    client->game.SetCvar("c", c.value);
    Rules(*client, std::string("1 c ") + c.rule + "\n");
    client->game.ClearRecords();
    const std::string notice = std::string("^3Cvar Violation: ") + c.notice;
    constexpr std::uint32_t t = 2000000;
    EvaluateNextRule(client->client, client->Context(), t);
    ASSERT_EQ(client->game.printed.size(), 1u) << c.rule;
    EXPECT_EQ(client->game.printed[0].text, notice);
    EXPECT_EQ(client->game.printed[0].flags, QV_PRINT_SET_APART);
    EvaluateNextRule(client->client, client->Context(), t + 10000);
    EXPECT_EQ(Notices(*client).size(), 1u) << c.rule;
    EvaluateNextRule(client->client, client->Context(), t + 10001);
    EXPECT_EQ(Notices(*client), (std::vector<std::string>{notice, notice})) << c.rule;
    EXPECT_TRUE(client->SentMessages().empty()) << "the notice is local";
  }
}

TEST_F(CvarRuleTest, RulesAreCheckedInTurnOnePerPass) {
  for (const char* name : {"a", "b", "c"}) h->game.SetCvar(name, "9");
  h->game.SetCvar("ok", "1");
  Rules(*h, "1 a in 0 1\n2 ok in 0 1\n3 b in 0 1\n4 c in 0 1\n");
  h->game.ClearRecords();
  for (std::uint32_t t = 2000000; t < 2000004; ++t) Pass(t);
  EXPECT_EQ(Notices(*h), (std::vector<std::string>{"^3Cvar Violation: a = 9 must be INSIDE 0 to 1",
                                                   "^3Cvar Violation: b = 9 must be INSIDE 0 to 1",
                                                   "^3Cvar Violation: c = 9 must be INSIDE 0 to 1"}));
  Pass(2030000);  // wrapped round to a
  EXPECT_EQ(Notices(*h).size(), 4u);
  EXPECT_EQ(Notices(*h).back(), "^3Cvar Violation: a = 9 must be INSIDE 0 to 1");
}

TEST_F(CvarRuleTest, ValueReportsFollowNoticesWhenOn) {
  h->game.SetCvar("rate", "99999");
  Rules(*h, "1 rate in 0 25000\n");
  Pass(2000000);
  EXPECT_EQ(Notices(*h).size(), 1u);
  EXPECT_TRUE(h->SentMessages().empty()) << "value reports are off";

  h->client.rules.valueReports = true;
  // Twenty seconds after the first notice, so the spacing is over and the rule speaks again, this
  // time with a report.
  Pass(2020000);
  Pass(2020001);  // inside the notice spacing: neither notice nor report
  EXPECT_EQ(Notices(*h).size(), 2u);
  const std::vector<std::string> sent = h->SentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("Lrate = \"99999\"", 0), 0u) << sent[0];
}

TEST_F(CvarRuleTest, RequestsWhileLoading) {
  constexpr std::uint32_t t = 3000000;
  h->client.modules.autoexecDone = false;
  Pass(t);
  EXPECT_TRUE(Requests(*h).empty()) << "not before the server's hello";

  h->client.modules.autoexecDone = true;
  Pass(t);
  // Requests are 8000 ms apart: one millisecond short sends nothing, and t + 8000 sends the
  // second.
  Pass(t + 7999);
  EXPECT_EQ(Requests(*h), std::vector<std::string>{Request(0)});
  Pass(t + 8000);
  EXPECT_EQ(Requests(*h).size(), 2u);

  // A rule arrives: the next request comes 500 ms later, with the counter moved on.
  h->platform.SetTick(t + 9000);
  // The arrival sets the last request time back to 7500 ms before now, here t + 1500. Adding the
  // usual 8000 ms makes the next request due at t + 9500.
  Rules(*h, "1 a in 0 1");
  Pass(t + 9499);
  EXPECT_EQ(Requests(*h).size(), 2u);
  Pass(t + 9500);
  EXPECT_EQ(Requests(*h).back(), Request(1));

  // A stalled load counts on even without a new rule.
  h->platform.SetTick(t + 19000);
  Rules(*h, "1 a in 0 1");
  EXPECT_EQ(State().loadCounter, 1) << "a duplicate within 10 s is no progress";
  // The last request went out at t + 9500. The duplicate at t + 19000 came 9500 ms after it and
  // changed nothing; this one comes 10001 ms after it and moves the counter on.
  h->platform.SetTick(t + 19501);
  Rules(*h, "1 a in 0 1");
  EXPECT_EQ(State().loadCounter, 2);
  EXPECT_EQ(State().lastRequest, t + 19501 - 7500);

  // A lone line end reads as the count 0, which the one held rule satisfies, so the load
  // completes.
  Rules(*h, "\n");
  ASSERT_EQ(State().loadCounter, -1);
  h->game.ClearRecords();
  Pass(t + 40000);
  Pass(t + 60000);
  EXPECT_TRUE(Requests(*h).empty()) << "complete: no more requests";
}

TEST_F(CvarRuleTest, WhileLoadingARuleIsTestedOnlyWithARequest) {
  h->game.SetCvar("a", "5");
  Rules(*h, "1 a in 0 1");  // progress: a request is due 500 ms after the arrival
  // The due time is counted from the platform clock at arrival, so the passes below are placed
  // relative to it.
  const std::uint32_t arrival = h->platform.TickCount();
  h->game.ClearRecords();
  Pass(arrival + 100);
  EXPECT_TRUE(Notices(*h).empty());
  Pass(arrival + 500);
  EXPECT_EQ(Requests(*h).size(), 1u);
  EXPECT_EQ(Notices(*h).size(), 1u);
}

TEST_F(CvarRuleTest, ArrivesThroughTheServersKPackets) {
  h->game.SetCvar("fov", "130");
  h->ServerMessage("K1 fov in 90 120\n1");
  h->RunFor(200);
  EXPECT_EQ(State().loadCounter, -1);
  // Looked up one by one instead of comparing all the output, because the periodic check also runs
  // in these frames and may add its notice.
  EXPECT_TRUE(h->game.Printed("fov = \"130\" : must be INSIDE 90 to 120 (VIOLATION)"));
  EXPECT_TRUE(h->game.Printed("1 Current Cvar Violation"));
}

TEST_F(CvarRuleTest, ServerChangeEmptiesTheTable) {
  Rules(*h, "1 a in 0 1\n2 b in 0 1\n");
  h->client.rules.valueReports = true;
  // Two passes move the check position on, so that the server change happens with a position other
  // than the start.
  Pass(2000000);
  Pass(2000001);
  h->Join("10.1.2.3:27961");
  EXPECT_EQ(State().table.Count(), 0);
  EXPECT_EQ(State().loadCounter, 0);
  EXPECT_FALSE(State().valueReports);
  Rules(*h, "1 a in 0 1");
  EXPECT_EQ(State().table.Count(), 1) << "a rule of the old table is new again";
  Rules(*h, "1 z in 1 2\n");  // the kept check position wraps onto the new table
  h->game.ClearRecords();
  Pass(2100000);
  Pass(2100001);
  // Two passes cover both rules. Neither cvar exists, so both read as 0, which satisfies 0 to 1
  // for a and violates 1 to 2 for z.
  EXPECT_EQ(Notices(*h), std::vector<std::string>{"^3Cvar Violation: z = 0 must be INSIDE 1 to 2"});
}

TEST_F(CvarRuleTest, LongInputIsCutAndManyRulesAreHeld) {
  const std::string longName(300, 'n');
  const std::string longText(300, 'T');
  Rules(*h, "1 " + longName + " include " + longText + "\n");
  ASSERT_EQ(State().table.Count(), 1);
  EXPECT_EQ(std::string(State().table.At(0)->name), longName.substr(0, 63));
  EXPECT_EQ(std::string(State().table.At(0)->text), longText.substr(0, 63));

  // A body of 64 KiB: every line read (the rules beyond the bound counted), and a line of 64 KiB
  // without a line end.
  auto many = ReadyClient();
  std::string body;
  int lines = 0;
  for (; body.size() < 65536 - 32; ++lines) body += "1 v" + std::to_string(lines) + " in 0 1\n";
  ASSERT_GT(lines, kMaxCvarRules);
  Rules(*many, body);
  EXPECT_EQ(many->client.rules.table.Count(), kMaxCvarRules);
  EXPECT_EQ(many->client.rules.ignoredRules, lines - kMaxCvarRules);
  EXPECT_EQ(many->client.rules.loadCounter, -1);
  auto few = ReadyClient();
  Rules(*few, "1 v in 0 1\n");
  Rules(*few, "1 w in 0 1 " + std::string(65536, '9'));
  EXPECT_EQ(few->client.rules.table.Count(), 2);

  auto unending = ReadyClient();
  Rules(*unending, "1 " + std::string(65536, 'x') + " out 0 1");
  EXPECT_EQ(unending->client.rules.loadCounter, 1);
  ASSERT_EQ(unending->client.rules.table.Count(), 1);
  EXPECT_EQ(std::strlen(unending->client.rules.table.At(0)->name), 63u);
}

TEST_F(CvarRuleTest, AFailedAppendStillCountsAsProgress) {
  h->platform.FailAllAllocations();
  Rules(*h, "1 a in 0 1\n2 b in 0 1");
  h->platform.AllowAllocations();
  EXPECT_EQ(State().table.Count(), 0);
  EXPECT_EQ(State().loadCounter, 2);
  EXPECT_TRUE(h->game.printed.empty()) << "not reported";
  // The same rule is accepted now, so the failed attempt left nothing behind that would make it a
  // duplicate.
  Rules(*h, "1 a in 0 1\n");
  EXPECT_EQ(State().table.Count(), 1);
}

TEST_F(CvarRuleTest, DuplicatesAreFoundWithAndWithoutTheNameIndex) {
  h->platform.FailAllocationAfter(1);  // the table grows, the name index cannot be had
  Rules(*h, "1 a in 0 1\n1 A in 1 0\n1 a in 0 1.5");
  EXPECT_EQ(State().table.Count(), 2);
  h->platform.AllowAllocations();
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "1 r" + std::to_string(i) + " include X\n";
  body.pop_back();  // no final line end: the set stays incomplete
  // Had this body completed the set, the next one would be read as a single line and its
  // duplicates never tested.
  Rules(*h, body);  // the index is built and rebuilt as the table grows
  // The letter r occurs only in the names, so this changes their case and nothing else.
  for (auto& c : body) c = static_cast<char>(c == 'r' ? 'R' : c);
  Rules(*h, body + "\n1 a IN 1 0\n1 a in 0 1.5\n1 a in 0 2");
  // Two rules from the start, 1000 named r0 to r999, and the one new bound 0 to 2. Everything else
  // in the last body is a duplicate.
  EXPECT_EQ(State().table.Count(), 1003);
}

// A server's rule message: rules r<first>..r<first+count-1>, one a line, and the count line when
// total is given; without it the last line has no line end, so more is to come.
std::string RuleBody(int first, int count, int total = -1) {
  std::string body = "K";
  for (int i = first; i < first + count; ++i) body += "1 r" + std::to_string(i) + " in 1 2\n";
  if (total >= 0) return body + std::to_string(total) + "\n";
  body.pop_back();
  return body;
}

TEST_F(CvarRuleTest, RulesBeyondTheBoundAreIgnoredAndCounted) {
  // Ten packets of 400 new rules each, the set claimed at 4000: the table holds the bound, the
  // set completes there and no request asks for the rest.
  const std::size_t before = h->platform.LiveBytes();
  for (int p = 0; p < 10; ++p) {
    h->ServerMessage(RuleBody(p * 400, 400, p == 9 ? 4000 : -1));
    h->RunFor(200);
  }
  EXPECT_EQ(State().table.Count(), kMaxCvarRules);
  EXPECT_EQ(State().ignoredRules, 4000 - kMaxCvarRules);
  EXPECT_EQ(State().loadCounter, -1);
  EXPECT_LT(h->platform.LiveBytes() - before, 512u * 1024) << "the table's memory stays bounded";
  h->RunFor(5000);  // the listing ends
  EXPECT_TRUE(h->game.Printed("2976 Cvar Rules Ignored: Limit of 1024 Reached"));
  EXPECT_TRUE(h->game.Printed("r1023 = \"\" : must be INSIDE 1 to 2 (VIOLATION)"));
  EXPECT_FALSE(h->game.Printed("r1024 = \"\" : must be INSIDE 1 to 2 (VIOLATION)"));

  // Once complete, a count beyond the bound agrees with a full table; a smaller one does not.
  h->game.ClearRecords();
  const std::size_t requests = Requests(*h).size();
  h->ServerMessage("K5000");
  h->RunFor(10000);
  EXPECT_EQ(State().loadCounter, -1);
  EXPECT_EQ(Requests(*h).size(), requests);
  EXPECT_EQ(State().ignoredRules, 4000 - kMaxCvarRules);
  h->ServerMessage("K1000");
  h->RunFor(200);
  EXPECT_EQ(State().loadCounter, 0);

  // A server change starts the count again.
  h->Join("10.1.2.3:27961");
  EXPECT_EQ(State().ignoredRules, 0);
  h->client.modules.autoexecDone = true;
  h->game.ClearRecords();
  h->ServerMessage(RuleBody(0, 2, 2));
  h->RunFor(200);
  EXPECT_TRUE(h->game.Printed("2 Current Cvar Violations"));
  EXPECT_EQ(h->game.Transcript().find("Ignored"), std::string::npos) << "no surplus line without surplus";
}

TEST_F(CvarRuleTest, TheListingIsSpreadOverWorkingFramesInOrder) {
  h->game.SetCvar("r5", "1.5");
  h->ServerMessage(RuleBody(0, 400));
  h->ServerMessage(RuleBody(400, 400, 800));
  std::vector<std::size_t> perFrame;  // listing lines of each frame that printed any
  for (int i = 0; i < 200; ++i) {
    const std::size_t printed = h->game.printed.size();
    h->Frame(16);
    std::size_t n = 0;
    for (std::size_t j = printed; j < h->game.printed.size(); ++j) n += h->game.printed[j].text.rfind("^3", 0) != 0;
    if (n > 0) perFrame.push_back(n);
  }
  for (std::size_t n : perFrame) EXPECT_LE(n, static_cast<std::size_t>(kListingLinesPerFrame));
  EXPECT_GE(perFrame.size(), static_cast<std::size_t>(800 / kListingLinesPerFrame));

  std::vector<std::string> expected;
  for (int i = 0; i < 800; ++i) {
    const std::string name = "r" + std::to_string(i);
    expected.push_back(
        name + (i == 5 ? " = \"1.5\" : must be INSIDE 1 to 2 (OK)" : " = \"\" : must be INSIDE 1 to 2 (VIOLATION)"));
  }
  expected.push_back("799 Current Cvar Violations");
  std::vector<std::string> listed;
  for (const std::string& line : h->Lines()) {
    if (line.rfind("^3", 0) != 0) listed.push_back(line);  // notices of the passes in between
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(h->game.printed.back().flags, QV_PRINT_SET_APART);
}

TEST_F(CvarRuleTest, AListingStartsAgainOnRequestAndEndsWithTheServer) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "1 r" + std::to_string(i) + " in 1 2\n";
  Rules(*h, body);
  EXPECT_EQ(h->game.printed.size(), static_cast<std::size_t>(kListingLinesPerFrame)) << "the first lines at once";
  ContinueCvarListing(h->client, h->Context());  // the next working frame
  h->game.ClearRecords();
  ShowCvarRules(h->client, h->Context());
  EXPECT_TRUE(h->game.printed.empty()) << "this frame's lines are spent";
  ContinueCvarListing(h->client, h->Context());
  ASSERT_FALSE(h->game.printed.empty());
  EXPECT_EQ(h->game.printed[0].text, "r0 = \"\" : must be INSIDE 1 to 2 (VIOLATION)") << "from the first rule again";

  h->Join("10.1.2.3:27961");
  h->game.ClearRecords();
  for (int i = 0; i < 10; ++i) ContinueCvarListing(h->client, h->Context());
  EXPECT_TRUE(h->game.printed.empty()) << "the rules went with the server";
}

}  // namespace
}  // namespace qv
