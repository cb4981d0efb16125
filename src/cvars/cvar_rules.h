// The server's cvar rules ('K'): loaded from rule packets into the rule table, evaluated one per
// periodic pass against the game's values, violations announced (at most once per 10 s per rule),
// and shown with a verdict each by qv_CvarList and when a rule set arrives complete.
//
// Bounds: a server's rules are held up to kMaxCvarRules; further new rules are ignored and counted,
// and the count is shown under the listing. The listing prints at most kListingLinesPerFrame lines
// in a working frame and goes on in the next ones, in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/server_message.h"
#include "platform/platform.h"
#include "quorvex/game_context.h"
#include "support/record_array.h"

namespace qv {

struct Client;

// Kind codes: every range kind is below kFirstTextKind, every text kind at or above it.
enum CvarRuleKind : std::int8_t {
  kRuleInside = 1,
  kRuleOutside = 2,
  kRuleInclude = 21,
  kRuleExclude = 22,
};
inline constexpr std::int8_t kFirstTextKind = 21;

// The engine and game code of the real host register some 840 cvars, and a rule set checks a
// chosen few of them, rarely more than a rule or two per cvar: 1024 rules hold a rule for every
// cvar the game has, with room to spare, in about 170 KiB.
inline constexpr std::int32_t kMaxCvarRules = 1024;
// Lines of the rule listing printed in one working frame; a full table takes some 32 frames.
inline constexpr std::int32_t kListingLinesPerFrame = 32;

struct CvarRule {
  static constexpr std::size_t kTextSize = 64;  // 63 characters and the NUL

  char name[kTextSize];
  std::int8_t kind;
  char text[kTextSize];  // text kinds: what the upper-cased value must (not) contain
  double low;            // range kinds: low <= high
  double high;
  std::uint32_t lastNotice;   // tick of the last violation notice; 0 = none yet
  std::uint32_t nameHash;     // of the name without letter case
  std::int32_t nextInBucket;  // the rule index chain of the name index; -1 ends it
};

struct CvarRuleState {
  explicit CvarRuleState(Allocator& allocator) : table(allocator), allocator_(&allocator) {}
  ~CvarRuleState();
  CvarRuleState(const CvarRuleState&) = delete;
  CvarRuleState& operator=(const CvarRuleState&) = delete;

  // Appends rule and indexes it by name. Returns false when the table could not grow.
  bool Add(const CvarRule& rule);
  // Index of the held rule equal to rule, or -1 (see FindRule).
  std::int32_t Find(const CvarRule& rule) const;
  // Empties the table; storage stays for refilling.
  void Clear();

  TypedRecordArray<CvarRule> table;  // arrival order
  std::int32_t loadCounter = 0;      // -1: the set is complete; 0 or more: loading, progress count
  std::uint32_t lastProgress = 0;    // 0 = never
  std::uint32_t lastRequest = 0;
  std::int32_t checkPosition = 0;  // next rule the periodic check examines
  bool valueReports = false;       // send the broken cvar's value after each notice
  // New rules refused since the server change because kMaxCvarRules were held. A surplus rule is
  // not held, so one the server sends again is counted again.
  std::int32_t ignoredRules = 0;

  // The listing under way: the next rule to print (-1: none), the violations seen so far, and
  // the lines printed in the current working frame.
  std::int32_t listingNext = -1;
  std::int32_t listingViolations = 0;
  std::int32_t listedThisFrame = 0;

  // The server asked for a value report ('B' 'B'): from now on each notice sends the value too.
  void StartValueReports() { valueReports = true; }
  // Server change: empties the table, load counter 0, value reports off, no surplus counted, a
  // listing under way ended.
  void ResetForServer();

 private:
  void Link(std::int32_t index);
  bool Rebuild();

  // Name index: bucket heads of rule indices chained through nextInBucket, so that a body of
  // thousands of rules is not checked against the whole table line by line. Without it (no
  // memory) FindRule scans the table.
  std::int32_t* buckets_ = nullptr;
  std::int32_t bucketCount_ = 0;  // a power of two; 0: no index
  Allocator* allocator_;
};

// The 'K' handler: rule lines or a count line, as text; lines are cut in place and restored.
void HandleRulePacket(Client& client, GameContext* context, const ServerMessage& message);
// -2: a new rule was added; -1: invalid line or a rule already held; 0 or more: a count line's
// number. REQUIRES: line writable; it is restored before return.
std::int32_t ParseRuleLine(Client& client, GameContext* context, char* line);
// Index of the first held rule equal to rule (name and text case-blind, bounds exactly), or -1.
std::int32_t FindRule(const CvarRuleState& rules, const CvarRule& rule);
// One step of the periodic check, with the pass's tick count.
void EvaluateNextRule(Client& client, GameContext* context, std::uint32_t now);
// Starts the listing of every rule with the game's value and its verdict, then the number of
// violations (and of ignored rules, if any); its first lines print at once, the rest in the next
// working frames. A listing already under way starts again from the first rule.
void ShowCvarRules(Client& client, GameContext* context);
// Called at the start of every working frame: a new allowance of listing lines, and the next
// lines of a listing under way.
void ContinueCvarListing(Client& client, GameContext* context);

}  // namespace qv
