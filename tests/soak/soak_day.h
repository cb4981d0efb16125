// SoakDay: a long session of play on the fake clock, driven as the game drives the client (cb,
// ca and the GameContext, through the entry functions behind them), against the simulated
// server and master. Every half hour of play repeats one round of traffic: a server joined and
// greeted, its rule set loaded (with the client's requests) and changed, cvar and binding
// queries, screenshot requests uploaded and checked (one restarted), a file transfer with a lost
// chunk, master list updates publishing a newer agent, which the server then requires and the
// client installs, a master file transfer, an unpublished client requirement (distress),
// forwarded lines, a new hello, and leaving for the next server. The tick count starts so that it
// passes 2^32 at a chosen moment, and steps back by less than five seconds now and then.
//
// As it goes it counts, per minute and per segment (an hour of the full day), what each of the
// client's timers did, and it keeps the books of the client's heap through the fake platform's
// allocator. Check() turns those figures into the soak's verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::soak {

struct SoakPlan {
  int segments = 1;                   // pieces whose figures are compared (the hours of a day)
  std::uint32_t segmentMs = 3600000;  // their length; a whole number of rounds
  std::uint32_t frameMs = 16;         // game frames at 62.5 per second
  std::uint32_t wrapAtMs = 1500000;   // the session time at which the tick count passes 2^32
  std::uint32_t seed = 1;             // the draws of contents and of the backward steps
  int backwardStepsPerRound = 4;      // steps back of 100 to 4900 ms, at drawn times
};

// The client's duties whose firing the soak watches. Each is seen from outside the client: what
// it asked the game, printed, or sent to the server, the masters and the remote log.
enum Duty : int {
  kWorkingFrame,     // a drain or a periodic pass: some event handled or some pass work seen
  kRuleCheck,        // the periodic pass's rule step: the game asked for a ruled cvar's value
  kViolationNotice,  // a broken rule's notice (at most one per 10 s per rule)
  kRuleRequest,      // "BC n" to the server while a rule set loads (every 8 s)
  kMasterContact,    // the 30-minute master request
  kDistressReport,   // distress requests to every master (at most one round per 30 s)
  kUploadChunk,      // a screenshot chunk (at most one per 500 ms)
  kResendRequest,    // a file transfer's resend request (at most one per 3 s)
  kRemoteLog,        // a remote screenshot log datagram, decoded
  kForwardedLine,    // a qv_ypg_ line forwarded to the server (at most two per 2 s)
  kListNotice,       // the master list update notice (at most one per 10 s)
  kServerBanner,     // the banner of a new server (at most one per 120 s)
  kDutyCount
};
const char* DutyName(int duty);

// What the server, the masters and the game handed the client, and what came of it.
enum Traffic : int {
  kHello,
  kRuleSet,
  kQuery,
  kQueryReply,
  kShotRequest,
  kShotRestart,
  kUploadChecked,   // complete, digest matching
  kFileTransfer,    // 'G'/'H' files stored, bytes checked
  kMasterList,      // '1' packets
  kMasterTransfer,  // 'C' master transfers stored, bytes checked
  kPlayerShot,      // qv_GetSs, saved
  kReconnect,
  kBackwardStep,
  kAgentUpdate,  // a newer agent published, sent, installed, loaded and authorized
  kTrafficCount
};
const char* TrafficName(int traffic);

struct SegmentFigures {
  std::uint64_t frames = 0;
  std::uint64_t duties[kDutyCount] = {};
  std::uint64_t traffic[kTrafficCount] = {};
  std::size_t peakBytes = 0;  // the client's heap, at its highest in the segment
  std::size_t endBytes = 0;   // at the segment's end (a quiet moment of every round)
  std::size_t endBlocks = 0;
  std::uint32_t endTick = 0;
  int agentMappings = 0;  // agent libraries mapped at the end (-1: not known here)
  double realSeconds = 0;
};

struct SoakResult {
  std::vector<SegmentFigures> segments;
  // Per minute of play, the fast duties (rule checks, notices, working frames) and whether the
  // client held a complete rule set on a server for the whole minute.
  struct Minute {
    std::uint32_t ruleChecks = 0;
    std::uint32_t notices = 0;
    std::uint32_t workingFrames = 0;
    bool ruledThroughout = true;
  };
  std::vector<Minute> minutes;
  std::int64_t wrapAtFrameMs = -1;          // session time of the frame whose tick passed 2^32
  std::int64_t firstAfterWrap[kDutyCount];  // session time of each duty's first firing after it, -1: none
  SoakResult() {
    for (std::int64_t& t : firstAfterWrap) t = -1;
  }
  std::vector<std::string> problems;  // what went wrong, as it was seen
  double realSeconds = 0;
};

// Runs the plan. progress, when given, hears of each segment as it ends.
SoakResult RunSoak(const SoakPlan& plan, const std::function<void(int, const SegmentFigures&)>& progress = nullptr);

// The verdict: every duty fired in every segment (and the fast ones in every ruled minute, the
// minutes around the wrap included), the peak heap of the last segment within 1 % of the first,
// and the heap back to the same blocks and bytes at the end of every segment. Empty when all hold.
std::vector<std::string> Check(const SoakPlan& plan, const SoakResult& result);

// The figures as a table, one line per segment.
std::string Report(const SoakPlan& plan, const SoakResult& result);

}  // namespace qv::soak
