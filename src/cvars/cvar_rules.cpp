#include "cvars/cvar_rules.h"

#include <cstring>

#include "console/announce.h"
#include "console/console.h"
#include "cvars/cvar_query.h"
#include "cvars/rule_numbers.h"
#include "game/game_calls.h"
#include "host/client.h"
#include "modules/module_state.h"
#include "net/outgoing.h"
#include "support/arg_vector.h"
#include "support/fixed_text.h"
#include "support/scrambled_text.h"
#include "support/text_utils.h"
#include "support/ticks.h"

namespace qv {

namespace {

// With loadCounter 3 the request reads "BC 3".
constexpr auto kRuleRequestFormat = QV_SCRAMBLED("%c%c %d");
constexpr auto kNoticeEqual = QV_SCRAMBLED("Cvar Violation: %s = %s must be EQUAL to %s");
constexpr auto kNoticeInside = QV_SCRAMBLED("Cvar Violation: %s = %s must be INSIDE %s to %s");
constexpr auto kNoticeNotEqual = QV_SCRAMBLED("Cvar Violation: %s = %s must NOT be EQUAL to %s");
constexpr auto kNoticeOutside = QV_SCRAMBLED("Cvar Violation: %s = %s must be OUTSIDE %s to %s");
constexpr auto kNoticeInclude = QV_SCRAMBLED("Cvar Violation: %s = \"%s\" must INCLUDE \"%s\"");
constexpr auto kNoticeExclude = QV_SCRAMBLED("Cvar Violation: %s = \"%s\" must NOT INCLUDE \"%s\"");

constexpr double kTolerance = 0.000001;
constexpr std::uint32_t kRequestInterval = 8000;
// After progress the next request is due this much sooner than a full interval.
constexpr std::uint32_t kRequestAfterProgress = 500;
// Once some progress has been made, a gap longer than this makes the next parsed line count as
// progress even if it adds no rule.
constexpr std::uint32_t kStalledLoad = 10000;
constexpr std::uint32_t kNoticeInterval = 10000;
constexpr std::size_t kNumberSize = 64;

bool IsRangeKind(std::int8_t kind) { return kind < kFirstTextKind; }

void UpperInPlace(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
}

// The game's value of name with one closing quote removed and one opening quote passed over;
// empty when the cvar does not exist. Points into buffer.
char* ReadRuleValue(GameContext* context, const char* name, char* buffer) {
  // The closing quote goes first, so a value that is a lone quote ends up empty and is not stepped
  // past. "abc" in quotes comes back as abc.
  GameCvar(context, name, buffer);
  const std::size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '"') buffer[n - 1] = '\0';
  return buffer[0] == '"' ? buffer + 1 : buffer;
}

// REQUIRES: rule is a range kind.
bool RangeBroken(const CvarRule& rule, double v) {
  const bool inside = v >= rule.low - kTolerance && v <= rule.high + kTolerance;
  if (rule.kind == kRuleInside) return !inside;
  return rule.low - kTolerance < v && v < rule.high + kTolerance;
}

// REQUIRES: rule is a text kind; upperValue already upper-cased.
bool TextBroken(const CvarRule& rule, const char* upperValue) {
  const bool contains = FindText(upperValue, rule.text, true) != nullptr;
  return rule.kind == kRuleInclude ? !contains : contains;
}

// FNV-1a over the name folded to lower case, so that names equal without case hash alike.
std::uint32_t NameHash(const char* name) {
  // Case must be folded here because SameRule compares names without case. Otherwise two spellings
  // of one name could land in different buckets and Find would miss the duplicate.
  std::uint32_t h = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) h = (h ^ static_cast<std::uint8_t>(LowerAscii(*p))) * 16777619u;
  return h;
}

// The hash and kind are compared first to spare most string comparisons. Bounds are compared
// without the tolerance, so 0 to 1 and 0 to 1.0000001 are two separate rules.
bool SameRule(const CvarRule& a, const CvarRule& b) {
  if (a.nameHash != b.nameHash || a.kind != b.kind) return false;
  if (IsRangeKind(a.kind)) {
    if (a.low != b.low || a.high != b.high) return false;
  } else if (!EqualNoCase(a.text, b.text)) {
    return false;
  }
  return EqualNoCase(a.name, b.name);
}

// A count line agrees with the rules held when it names them all, or when the table is full
// and the count goes beyond it: rules the table cannot take are never asked for again.
bool CountMatches(std::int32_t count, std::int32_t held) {
  return count == held || (held >= kMaxCvarRules && count >= held);
}

template <std::size_t N, typename... Args>
void FormatNotice(FixedText<1024>& notice, const ScrambledText<N>& format, Args... args) {
  PlainText plain(format);
  notice.Format(plain.c_str(), args...);
}

// Prints one rule of the listing with the game's value; true when the rule is broken. The line
// holds the game's values, so it is an argument and never the format.
bool PrintRuleLine(Client& client, GameContext* context, const CvarRule& rule) {
  char buffer[kQueryBufferSize];
  char* value = ReadRuleValue(context, rule.name, buffer);
  FixedText<1024> line;
  line.Format("%s = \"%s\" : ", rule.name, value);
  bool broken;
  if (IsRangeKind(rule.kind)) {
    char low[kNumberSize];
    char high[kNumberSize];
    FormatNumber(rule.low, low, sizeof low, 6);
    if (rule.low == rule.high) {
      line.AppendFormat("must %s to %s ", rule.kind == kRuleInside ? "be EQUAL" : "NOT be EQUAL", low);
    } else {
      FormatNumber(rule.high, high, sizeof high, 6);
      line.AppendFormat("must be %s %s to %s ", rule.kind == kRuleInside ? "INSIDE" : "OUTSIDE", low, high);
    }
    broken = RangeBroken(rule, ReadRuleNumber(value));
  } else {
    UpperInPlace(value);
    line.AppendFormat("must %sINCLUDE \"%s\" ", rule.kind == kRuleInclude ? "" : "NOT ", rule.text);
    broken = TextBroken(rule, value);
  }
  line.Append(broken ? "(VIOLATION)" : "(OK)");
  ConsoleMessage(client, context, 0, "%s", line.c_str());
  return broken;
}

// The listing's next lines, as many as this frame's allowance leaves; after the last rule the
// summary, and the number of rules ignored over the bound when there were any.
void PrintListingLines(Client& client, GameContext* context) {
  CvarRuleState& rules = client.rules;
  while (rules.listingNext >= 0 && rules.listedThisFrame < kListingLinesPerFrame) {
    if (rules.listingNext < rules.table.Count()) {
      const CvarRule& rule = *rules.table.At(rules.listingNext);
      ++rules.listingNext;
      if (rule.name[0] == '\0') continue;
      if (PrintRuleLine(client, context, rule)) ++rules.listingViolations;
      ++rules.listedThisFrame;
      continue;
    }
    const std::int32_t violations = rules.listingViolations;
    rules.listingNext = -1;
    ++rules.listedThisFrame;
    ConsoleMessage(client, context, violations, "%d Current Cvar Violation%s", violations, violations == 1 ? "" : "s");
    if (rules.ignoredRules > 0) {
      ConsoleMessage(client, context, 1, "%d Cvar Rule%s Ignored: Limit of %d Reached", rules.ignoredRules,
                     rules.ignoredRules == 1 ? "" : "s", kMaxCvarRules);
    }
  }
}

}  // namespace

CvarRuleState::~CvarRuleState() {
  if (buckets_ != nullptr) allocator_->Free(buckets_);
}

// Puts the rule at the head of its bucket's chain. The mask works because bucketCount_ is a power
// of two: hash 0x1234 with 128 buckets gives bucket 52. Needs an existing index and a rule not yet
// linked, since linking the same head twice would make the chain loop.
void CvarRuleState::Link(std::int32_t index) {
  CvarRule& rule = *table.At(index);
  std::int32_t& head = buckets_[rule.nameHash & static_cast<std::uint32_t>(bucketCount_ - 1)];
  rule.nextInBucket = head;
  head = index;
}

// Picks the smallest power of two, from 128 up, that holds at least two buckets per rule: 65 rules
// need 130, so 256. The new array is obtained before the old one is freed, so a failure leaves the
// current index usable.
bool CvarRuleState::Rebuild() {
  const std::int32_t count = table.Count();
  std::int32_t size = 128;
  while (size < 2 * count && size < (1 << 28)) size *= 2;
  auto* fresh = static_cast<std::int32_t*>(allocator_->Allocate(sizeof(std::int32_t) * static_cast<std::size_t>(size)));
  if (fresh == nullptr) return false;
  if (buckets_ != nullptr) allocator_->Free(buckets_);
  buckets_ = fresh;
  bucketCount_ = size;
  for (std::int32_t i = 0; i < size; ++i) buckets_[i] = -1;
  // Link overwrites each rule's nextInBucket, so links left from the old index do no harm.
  for (std::int32_t i = 0; i < count; ++i) Link(i);
  return true;
}

bool CvarRuleState::Add(const CvarRule& rule) {
  const std::int32_t count = table.Append(rule);
  // Append gives the new number of rules, with 0 meaning failure, so the added rule sits at count
  // - 1.
  if (count == 0) return false;
  // At most one rule per two buckets; when a larger index cannot be had the old one still serves.
  if (count > bucketCount_ / 2 && Rebuild()) return true;
  // Reached only when Rebuild did not run or failed, as a successful Rebuild has already linked
  // the new rule. With no index at all nothing is linked, and the next Add tries to build one over
  // the whole table.
  if (bucketCount_ > 0) Link(count - 1);
  return true;
}

std::int32_t CvarRuleState::Find(const CvarRule& rule) const {
  if (bucketCount_ > 0) {
    // Equal rules are never both held, so the one match in a chain is the first in table order.
    std::int32_t i = buckets_[rule.nameHash & static_cast<std::uint32_t>(bucketCount_ - 1)];
    for (; i >= 0; i = table.At(i)->nextInBucket) {
      if (SameRule(*table.At(i), rule)) return i;
    }
    return -1;
  }
  // No index could be allocated, so the whole table is compared.
  const std::int32_t count = table.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    if (SameRule(*table.At(i), rule)) return i;
  }
  return -1;
}

void CvarRuleState::Clear() {
  table.Clear();
  // The heads must go with the rules, or Find would follow indices of rules no longer held.
  for (std::int32_t i = 0; i < bucketCount_; ++i) buckets_[i] = -1;
}

std::int32_t FindRule(const CvarRuleState& rules, const CvarRule& rule) { return rules.Find(rule); }

std::int32_t ParseRuleLine(Client& client, GameContext* context, char* line) {
  ArgVector args(line, true);
  const auto n = static_cast<std::int32_t>(ParseNumber(args.Arg(0)));
  if (n < 0) return -1;
  if (args.Arg(1) == nullptr || args.Length(1) == 0) return n;

  CvarRule rule{};
  if (args.ArgIs("include", 2, false)) {
    rule.kind = kRuleInclude;
  } else if (args.ArgIs("exclude", 2, false)) {
    rule.kind = kRuleExclude;
  } else if (args.ArgIs("in", 2, false)) {
    rule.kind = kRuleInside;
  } else if (args.ArgIs("out", 2, false)) {
    rule.kind = kRuleOutside;
  } else {
    args.Restore();
    ConsoleMessage(client, context, 0, "Unable to Add Cvar Check - Invalid Specification: %s", line);
    return -1;
  }
  args.CopyArg(rule.name, sizeof rule.name, 1);
  rule.nameHash = NameHash(rule.name);
  if (IsRangeKind(rule.kind)) {
    rule.low = ReadRuleNumber(args.Arg(3));
    rule.high = ReadRuleNumber(args.Arg(4));
    if (rule.low > rule.high) {
      const double swap = rule.low;
      rule.low = rule.high;
      rule.high = swap;
    }
  } else {
    args.CopyArg(rule.text, sizeof rule.text, 3);
  }
  if (FindRule(client.rules, rule) >= 0) return -1;
  if (client.rules.table.Count() >= kMaxCvarRules) {
    if (client.rules.ignoredRules < INT32_MAX) ++client.rules.ignoredRules;
    return -1;
  }
  client.rules.Add(rule);  // a failed append goes unreported
  return -2;
}

void HandleRulePacket(Client& client, GameContext* context, const ServerMessage& message) {
  char* body = message.body;
  if (body == nullptr) return;
  CvarRuleState& rules = client.rules;
  if (rules.loadCounter == -1) {
    // Complete: the body is one line; a count that no longer matches starts loading again.
    const std::int32_t r = ParseRuleLine(client, context, body);
    if (r >= 0 && !CountMatches(r, rules.table.Count())) rules.loadCounter = 0;
    return;
  }

  const std::uint32_t now = client.platform.TickCount();
  std::int32_t r = -1;
  char* line = body;
  for (;;) {
    char* lineEnd = std::strchr(line, '\n');
    if (lineEnd != nullptr) *lineEnd = '\0';
    r = ParseRuleLine(client, context, line);
    if (lineEnd != nullptr) *lineEnd = '\n';
    if (r == -2 || (rules.lastProgress != 0 && Elapsed(now, rules.lastProgress) > kStalledLoad)) {
      ++rules.loadCounter;
      rules.lastProgress = now;
      rules.lastRequest = now - (kRequestInterval - kRequestAfterProgress);
    }
    if (r >= 0) break;               // a count line ends the body
    if (lineEnd == nullptr) return;  // more to come in a later packet
    line = lineEnd + 1;
    // Blanks and line ends only: a line holding a tab is a count line of 0, which ends the set.
    while (*line == ' ' || *line == '\n' || *line == '\r') ++line;
    if (*line == '\0') break;  // a final line end: the set is complete
  }
  rules.loadCounter = -1;
  if (rules.table.Count() < r && rules.table.Count() < kMaxCvarRules) {
    rules.loadCounter = 0;  // rules are missing
    return;
  }
  ShowCvarRules(client, context);
}

void ShowCvarRules(Client& client, GameContext* context) {
  CvarRuleState& rules = client.rules;
  rules.listingNext = 0;
  rules.listingViolations = 0;
  PrintListingLines(client, context);
}

void ContinueCvarListing(Client& client, GameContext* context) {
  client.rules.listedThisFrame = 0;
  if (client.rules.listingNext >= 0) PrintListingLines(client, context);
}

// Does up to two things per pass: requests rules while the set is incomplete, then checks one
// rule. During loading, the early returns also skip the check, so a rule is checked only in a pass
// that sends a request.
void EvaluateNextRule(Client& client, GameContext* context, std::uint32_t now) {
  CvarRuleState& rules = client.rules;
  if (rules.loadCounter >= 0) {
    if (!client.modules.autoexecDone) return;
    if (Elapsed(now, rules.lastRequest) < kRequestInterval) return;
    rules.lastRequest = now;
    PlainText format(kRuleRequestFormat);
    FixedText<32> request;
    request.Format(format.c_str(), 'B', 'C', rules.loadCounter);
    // The length includes the closing NUL.
    SendToServer(client, context, request.Length() + 1, request.c_str());
  }

  // Wraps round after the last rule and also recovers when the table has shrunk. With three rules
  // the passes check 0, 1, 2, 0.
  if (rules.checkPosition >= rules.table.Count() || rules.checkPosition < 0) rules.checkPosition = 0;
  CvarRule* rule = rules.table.At(rules.checkPosition);
  ++rules.checkPosition;
  if (rule == nullptr || rule->name[0] == '\0') return;

  char buffer[kQueryBufferSize];
  char* value = ReadRuleValue(context, rule->name, buffer);
  FixedText<1024> notice;
  if (IsRangeKind(rule->kind)) {
    const double v = ReadRuleNumber(value);
    if (!RangeBroken(*rule, v)) return;
    // Limits notices per rule, so one broken rule does not silence another. At exactly 10000 ticks
    // it still stays quiet.
    if (rule->lastNotice != 0 && Elapsed(now, rule->lastNotice) <= kNoticeInterval) return;
    char number[kNumberSize];
    char low[kNumberSize];
    char high[kNumberSize];
    FormatNumber(v, number, sizeof number, 6);
    FormatNumber(rule->low, low, sizeof low, 6);
    if (rule->low == rule->high) {
      if (rule->kind == kRuleInside) {
        FormatNotice(notice, kNoticeEqual, rule->name, number, low);
      } else {
        FormatNotice(notice, kNoticeNotEqual, rule->name, number, low);
      }
    } else {
      FormatNumber(rule->high, high, sizeof high, 6);
      if (rule->kind == kRuleInside) {
        FormatNotice(notice, kNoticeInside, rule->name, number, low, high);
      } else {
        FormatNotice(notice, kNoticeOutside, rule->name, number, low, high);
      }
    }
  } else {
    // Unlike the listing, the notice shows the upper-cased value.
    UpperInPlace(value);
    if (!TextBroken(*rule, value)) return;
    if (rule->lastNotice != 0 && Elapsed(now, rule->lastNotice) <= kNoticeInterval) return;
    if (rule->kind == kRuleInclude) {
      FormatNotice(notice, kNoticeInclude, rule->name, value, rule->text);
    } else {
      FormatNotice(notice, kNoticeExclude, rule->name, value, rule->text);
    }
  }
  Announce(client, context, notice.c_str(), false);
  // Set only when a notice went out. The value report below follows the notice and so shares its
  // limit.
  rule->lastNotice = now;
  if (rules.valueReports) CvarValueReply(client, context, rule->name, 'L');
}

void CvarRuleState::ResetForServer() {
  Clear();
  loadCounter = 0;
  valueReports = false;
  ignoredRules = 0;
  listingNext = -1;
}

}  // namespace qv
