#include "soak/soak_day.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "sim/remote_log_receiver.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"
#include "sim/module_pack.h"
#include "testing/agent_files.h"
#include "testing/client_harness.h"

namespace qv::soak {

const char* DutyName(int duty) {
  static const char* const kNames[kDutyCount] = {"working frames",  "rule checks",     "violation notices",
                                                 "rule requests",   "master contacts", "distress reports",
                                                 "upload chunks",   "resend requests", "remote log datagrams",
                                                 "forwarded lines", "list notices",    "server banners"};
  return duty >= 0 && duty < kDutyCount ? kNames[duty] : "?";
}

const char* TrafficName(int traffic) {
  static const char* const kNames[kTrafficCount] = {"hellos",           "rule sets",           "queries",
                                                    "query replies",    "screenshot requests", "upload restarts",
                                                    "uploads checked",  "files transferred",   "master lists",
                                                    "master transfers", "player screenshots",  "reconnects",
                                                    "backward steps",   "agent updates"};
  return traffic >= 0 && traffic < kTrafficCount ? kNames[traffic] : "?";
}

namespace {

using Clock = std::chrono::steady_clock;

// One round of play, repeated every half hour; times from the round's start.
constexpr std::uint32_t kRoundMs = 1800000;
constexpr std::uint32_t kSecond = 1000;
constexpr std::uint32_t kMinute = 60 * kSecond;
constexpr std::uint32_t kLeaveAt = 28 * kMinute;  // the rest of the round is quiet
// The screenshots the server asks for in a round, and the one whose upload it restarts. An
// upload takes a minute and a half; the last is through before the server restarts at 20:30 (a
// restarted server cannot read what the client sent under the old token).
constexpr std::uint32_t kShotTimes[] = {2 * kMinute + 30 * kSecond, 8 * kMinute, 13 * kMinute, 17 * kMinute};
constexpr int kRestartedShot = 1;
constexpr std::uint16_t kRemoteLogPort = 27999;
constexpr std::int32_t kFirstAgent = 100;
constexpr std::uint32_t kStartUpMs = 1024;      // frames of the game's start, before the play
constexpr std::int64_t kDayStart = 1766570400;  // 2025-12-24 10:00 UTC
constexpr const char* kRemoteLogUser = "soakuser";
constexpr const char* kRemoteLogPassword = "soakpw";

// The rules every server of the soak holds: cl_maxfps is broken throughout (so its notice repeats
// every 10 s), the others hold.
constexpr const char* kRuleLines = "1 cl_maxfps in 30 125\n2 name exclude CHEAT\n3 r_picmip in 0 5\n3\n";
constexpr const char* kAddedRuleLines = "4 cg_fov in 80 120\n4\n";
const char* const kRuledCvars[] = {"cl_maxfps", "name", "r_picmip", "cg_fov"};
// The server's queries, one every 20 s, in turn.
const char* const kQueries[] = {"Asensitivity", "Eattack", "Fcl_", "G", "H", "I", "Acl_timenudge"};

// The soak's game: a SimGame whose callbacks are counted on their way through.
struct Counters {
  SoakResult::Minute* minute = nullptr;
  SegmentFigures* segment = nullptr;
  SoakResult* result = nullptr;
  std::uint64_t nowMs = 0;
  // A duty fired in the current frame: counted in its segment, and its first firing after the
  // wrap noted.
  void Fire(int duty) {
    ++segment->duties[duty];
    if (result != nullptr && result->wrapAtFrameMs >= 0 && result->firstAfterWrap[duty] < 0) {
      result->firstAfterWrap[duty] = static_cast<std::int64_t>(nowMs);
    }
  }
};
Counters* gCounters = nullptr;
QvQueryValueFn gSimQueryValue = nullptr;

std::intptr_t QV_CDECL CountingQueryValue(std::int32_t code, char* buffer) {
  if (code == QV_QUERY_CVAR && buffer != nullptr && gCounters != nullptr) {
    for (const char* name : kRuledCvars) {
      if (std::strcmp(buffer, name) == 0) {
        ++gCounters->minute->ruleChecks;
        gCounters->Fire(kRuleCheck);
        break;
      }
    }
  }
  return gSimQueryValue(code, buffer);
}

std::string Draw(std::mt19937& random, std::size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class Day {
 public:
  Day(const SoakPlan& plan, const std::function<void(int, const SegmentFigures&)>& progress)
      : plan_(plan), progress_(progress) {
    random_.seed(plan.seed);
    remoteLog_.AddUser(kRemoteLogUser, kRemoteLogPassword);
  }

  SoakResult Run() {
    const auto started = Clock::now();
    Prepare();
    const std::uint64_t totalMs = std::uint64_t{plan_.segmentMs} * static_cast<std::uint64_t>(plan_.segments);
    result_.segments.resize(static_cast<std::size_t>(plan_.segments));
    result_.minutes.resize(static_cast<std::size_t>((totalMs + kMinute - 1) / kMinute));
    segmentStarted_ = Clock::now();
    while (nowMs_ < totalMs) {
      StepClock();
      RunScript();
      Frame();
      if (nowMs_ % plan_.segmentMs == 0) EndSegment();
    }
    gCounters = nullptr;
    result_.realSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    return std::move(result_);
  }

 private:
  // The segment and the minute of the frame at nowMs_ (a frame ends its millisecond).
  SegmentFigures& Segment() { return result_.segments[static_cast<std::size_t>((nowMs_ - 1) / plan_.segmentMs)]; }
  SoakResult::Minute& Minute() { return result_.minutes[static_cast<std::size_t>((nowMs_ - 1) / kMinute)]; }
  void Problem(const std::string& what) {
    if (result_.problems.size() < 100) {
      result_.problems.push_back("at " + std::to_string(nowMs_ / 1000) + " s: " + what);
    }
  }

  void Prepare() {
    // The tick count reaches 2^32 exactly at wrapAtMs of play, the steps back before it counted.
    DrawBackwardSteps();
    std::uint64_t backBefore = 0;
    for (const auto& step : backwardSteps_) backBefore += step.first < plan_.wrapAtMs ? step.second : 0;
    // The game's start-up frames come before the play, kStartUpMs of them.
    h_.platform.SetTick(static_cast<std::uint32_t>(backBefore - plan_.wrapAtMs - kStartUpMs));
    // The fine clock runs on by itself, as a performance counter does, whatever the tick does;
    // every read costs 20 us, so a frame's sliced work stops after about fifty reads.
    h_.platform.SetMicrosecondsStep(20);
    h_.platform.SetCalendarNow(kDayStart);
    h_.platform.display.ShowWindow(0, 0, 639, 479);
    h_.platform.display.SetSurface(32, 640, 480);
    // Colour bands with grain, so that a picture is some 100 chunks of upload.
    std::uint32_t grain = plan_.seed;
    for (std::uint32_t y = 0; y < 480; ++y) {
      for (std::uint32_t x = 0; x < 640; ++x) {
        grain = grain * 1103515245u + 12345u;
        h_.platform.display.SetPixel(x, y,
                                     ((x / 20) * 0x070000u) | ((y / 15) * 0x000700u) | ((grain >> 16) & 0x0F0F3Fu));
      }
    }
    // The first round's agent is installed and published; each round publishes the next.
    testing::InstallTestAgent(h_.dir, "qv\\qvag.dll", kFirstAgent);
    h_.dir.Write("qv/qvcl.db", "<p> S 2 QVMASTER1 24305 0\r\n" +
                                   sim::ModuleRecordLine('A', kFirstAgent, Agent(kFirstAgent)) +
                                   "\r\n<p> S 3 QVMASTER2 24305 0\r\n<p> S 4 QVMASTER3 24305 0\r\n"
                                   "<p> S 5 QVMASTER4 24305 0\r\n");
    for (int i = 1; i <= 4; ++i)
      h_.platform.AddHost("QVMASTER" + std::to_string(i), "127.0.0." + std::to_string(i + 1));
    sim::SimGame& game = h_.game;
    game.SetCvar("cl_maxfps", "333");
    game.SetCvar("r_picmip", "1");
    game.SetCvar("cg_fov", "90");
    game.DefineCvar("sensitivity", "5", "3");
    game.DefineCvar("cl_timenudge", "0", "0");
    game.DefineCvar("rconpassword", "hidden", "");
    game.SetBinding(32, "SPACE", "+moveup");
    game.SetBinding(178, "MOUSE1", "+attack");
    game.SetPlayerIdentity("SOAK0123456789ABCDEF0123456789AB");
    gSimQueryValue = h_.Context()->QueryValue;
    h_.Context()->QueryValue = &CountingQueryValue;
    game.observer = this;
    game.onPacket = [](void* self, const std::uint8_t* bytes, std::size_t n) {
      static_cast<Day*>(self)->Sent(bytes, n);
    };
    game.onPrint = [](void* self, const char* text, int flags) { static_cast<Day*>(self)->Printed(text, flags); };
    counters_.minute = &spareMinute_;  // start-up counts for no minute of play
    counters_.segment = &spareSegment_;
    gCounters = &counters_;
    h_.Ca();
    for (const char* line : {"qv_LogUser soakuser", "qv_LogPw soakpw", "qv_LogAddr 127.0.0.1", "qv_LogPort 27999",
                             "qv_SsSave 1", "qv_RegNameFull SoakPlayer hunter2"}) {
      h_.Line(line);
    }
    for (std::uint32_t ms = 0; ms < kStartUpMs; ms += 16) h_.Frame(16);
    h_.platform.ResetPeakBytes();
  }

  // ---- the clock ----
  void StepClock() {
    const std::uint32_t before = h_.platform.TickCount();
    nowMs_ += plan_.frameMs;
    h_.platform.AdvanceTick(plan_.frameMs);
    // The calendar goes on with the play (no step back): a day passes midnight after 14 hours.
    h_.platform.SetCalendarNow(kDayStart + static_cast<std::int64_t>(nowMs_ / 1000));
    std::uint32_t back = 0;
    while (nextStep_ < backwardSteps_.size() && backwardSteps_[nextStep_].first <= nowMs_) {
      back = backwardSteps_[nextStep_++].second;
    }
    // A step back right after the wrap, so that the tick passes 2^32 a second time.
    if (nowMs_ == wrapStepAt_) back = 2500;
    if (back != 0) {
      h_.platform.SetTick(h_.platform.TickCount() - back);
      ++Segment().traffic[kBackwardStep];
    }
    if (h_.platform.TickCount() < before && back == 0 && result_.wrapAtFrameMs < 0) {
      result_.wrapAtFrameMs = static_cast<std::int64_t>(nowMs_);
      wrapStepAt_ = nowMs_ + 1024 / plan_.frameMs * plan_.frameMs;
    }
  }

  // The steps back of the whole session, drawn at its start and in time order: in each round
  // anywhere from the first minute to the 27th, but not between the forwarded lines of 18:00 and
  // 18:03, whose spacing of 3 s a step of up to 5 s would undo.
  void DrawBackwardSteps() {
    const std::uint64_t rounds = std::uint64_t{plan_.segmentMs} * static_cast<std::uint64_t>(plan_.segments) / kRoundMs;
    for (std::uint64_t round = 0; round < rounds; ++round) {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> steps;
      while (static_cast<int>(steps.size()) < plan_.backwardStepsPerRound) {
        const std::uint32_t second = 60 + random_() % (26 * 60);
        if (second >= 18 * 60 - 10 && second <= 18 * 60 + 10) continue;
        steps.emplace_back(round * kRoundMs + std::uint64_t{second} * kSecond / plan_.frameMs * plan_.frameMs,
                           100 + (random_() % 4801));
      }
      std::sort(steps.begin(), steps.end());
      backwardSteps_.insert(backwardSteps_.end(), steps.begin(), steps.end());
    }
  }

  // ---- one frame ----
  void Frame() {
    SegmentFigures& segment = Segment();
    SoakResult::Minute& minute = Minute();
    counters_.segment = &segment;
    counters_.minute = &minute;
    counters_.result = &result_;
    counters_.nowMs = nowMs_;
    ++segment.frames;
    DeliverOutbox();
    const std::uint32_t lastRun = h_.client.scheduler.lastRun;
    if (h_.Ca() != 0) Problem("ca reported an error");
    if (h_.client.scheduler.lastRun != lastRun) {
      counters_.Fire(kWorkingFrame);
      ++minute.workingFrames;
    }
    ReadDatagrams();
    if (!ruled_) minute.ruledThroughout = false;
    // The game's records are read as they come; none is kept for a whole day.
    h_.game.packets.clear();
    h_.game.printed.clear();
    h_.game.executed.clear();
    h_.game.screenRequests.clear();
    h_.game.readPixelsCalls.clear();
  }

  void EndSegment() {
    SegmentFigures& segment = Segment();
    segment.agentMappings = AgentMappings();
    segment.peakBytes = h_.platform.PeakBytes();
    segment.endBytes = h_.platform.LiveBytes();
    segment.endBlocks = h_.platform.LiveBlocks();
    segment.endTick = h_.platform.TickCount();
    segment.realSeconds = std::chrono::duration<double>(Clock::now() - segmentStarted_).count();
    segmentStarted_ = Clock::now();
    h_.platform.ResetPeakBytes();
    if (progress_) progress_(static_cast<int>(nowMs_ / plan_.segmentMs), segment);
  }

  // ---- the script of a round ----
  void At(std::uint32_t inRound, std::uint32_t when, const std::function<void()>& action) {
    if (inRound == when / plan_.frameMs * plan_.frameMs) action();
  }

  void RunScript() {
    const std::uint32_t t = static_cast<std::uint32_t>(nowMs_ % kRoundMs);
    const std::uint64_t round = nowMs_ / kRoundMs;
    At(t, 500, [&] { JoinNextServer(round); });
    // The player tries another working interval each round: 60 ms, 20 ms, 100 ms.
    At(t, 10 * kSecond, [&] {
      static const char* const kSleeps[] = {"qv_Sleep 60", "qv_Sleep 20", "qv_Sleep 100"};
      h_.Line(kSleeps[round % 3]);
    });
    const std::int32_t agent = AgentVersion(round);  // the agent of this round's servers
    At(t, 2 * kSecond, [&] { SendHello(serverId_, agent); });
    At(t, 60 * kSecond, [&] { SendHello(serverId_ + 1, agent); });  // a new server id, within the banner's 120 s
    // A master's replies answer a request: the client asks one (QV_NEXTMASTER) just before.
    At(t, 3 * kMinute - 2 * kSecond, [&] { h_.Line("QV_NEXTMASTER"); });
    At(t, 3 * kMinute, [&] { SendMasterList(agent + 1); });
    At(t, 3 * kMinute + 5 * kSecond, [&] { SendMasterList(agent + 1); });  // within the notice's 10 s
    At(t, 5 * kMinute, [&] {
      ruled_ = false;
      addRule_ = true;
      ServerSays("K4", "count line");
    });
    for (std::size_t i = 0; i < sizeof kShotTimes / sizeof kShotTimes[0]; ++i) {
      At(t, kShotTimes[i], [&, i] { RequestShot(static_cast<int>(i)); });
    }
    At(t, 11 * kMinute, [&] {
      h_.Line("qv_GetSs");
      ++Segment().traffic[kPlayerShot];
      playerShotsAsked_++;
    });
    At(t, 12 * kMinute, [&] { SendFile(round); });
    At(t, 16 * kMinute - 2 * kSecond, [&] { h_.Line("QV_NEXTMASTER"); });
    At(t, 16 * kMinute, [&] { SendMasterTransfer(round); });
    At(t, 18 * kMinute, [&] {
      for (const char* line : {"qv_ypg_one", "qv_ypg_two", "qv_ypg_three"}) h_.Line(line);
    });
    At(t, 18 * kMinute + 3 * kSecond, [&] { h_.Line("qv_ypg_four"); });
    // The server restarts (a new id) with the next agent, which the master published at 3:00:
    // the client asks for its container, the server sends it, the next hello has it installed
    // over the following frames, and the one after that authorizes the client with it.
    At(t, 20 * kMinute + 30 * kSecond, [&] { SendHello(serverId_ + 2, agent + 1); });
    At(t, 21 * kMinute, [&] { SendHello(serverId_ + 2, agent + 1); });
    At(t, 21 * kMinute + 30 * kSecond, [&] { SendHello(serverId_ + 2, agent + 1); });
    // A client version that nobody publishes: distress at most once per 30 s. Such a hello makes
    // the next one count as a new server's, whose banner shows again (120 s after 20:30).
    At(t, 23 * kMinute, [&] { SendHello(serverId_ + 2, agent + 1, 1099); });
    At(t, 23 * kMinute + 15 * kSecond, [&] { SendHello(serverId_ + 2, agent + 1, 1099); });
    At(t, 23 * kMinute + 40 * kSecond, [&] { SendHello(serverId_ + 2, agent + 1, 1099); });
    At(t, 24 * kMinute, [&] { SendHello(serverId_ + 2, agent + 1); });
    if (t >= kMinute && t < 25 * kMinute && t % (20 * kSecond) == 0) {
      ServerSays(std::string("B") + kQueries[queryTurn_ % (sizeof kQueries / sizeof kQueries[0])], "query");
      ++queryTurn_;
      ++queriesAsked_;
      ++Segment().traffic[kQuery];
    }
    At(t, 26 * kMinute, [&] { CheckRound(); });
    At(t, kLeaveAt, [&] {
      h_.game.LeaveServer();
      ruled_ = false;
    });
  }

  void JoinNextServer(std::uint64_t round) {
    server_ = std::make_unique<sim::SimServer>();
    unkeyed_.clear();
    rulesRequested_ = 0;
    addRule_ = false;
    serverId_ = static_cast<std::uint32_t>(1000 + 10 * round);
    h_.game.JoinServer("10.0." + std::to_string(round % 200) + ".7:27960");
    ++Segment().traffic[kReconnect];
  }

  // Round r's servers require agent 100 + r at first, and 101 + r from 20:30 on.
  static std::int32_t AgentVersion(std::uint64_t round) { return static_cast<std::int32_t>(kFirstAgent + round); }

  void SendHello(std::uint32_t id, std::int32_t requiredAgent, std::int32_t requiredClient = 1034) {
    sim::SimServer::Hello hello;
    hello.requiredAgent = requiredAgent;
    hello.requiredClient = requiredClient;
    server_->PublishContainer('A', requiredAgent, sim::PackModule(Agent(requiredAgent)));
    hello.numbers[0] = id;
    hello.numbers[2] = 3003 + id;
    checkNumber_ = hello.numbers[2];
    ServerSays(server_->HelloMessage(hello), "hello");
    ++Segment().traffic[kHello];
  }

  // A fresh server does not know the client's PacketKey when the client's first message after
  // the change came under the last server's token: its first packets carry a wrong key, the
  // client answers with its key ('J'), and the server sends those packets again.
  void ServerSays(const std::string& message, const char* what) {
    if (trace_) std::printf("%10.3f server %s: %s\n", nowMs_ / 1000.0, what, Shown(message).c_str());
    if (!server_->KeyKnown()) unkeyed_.push_back(message);
    const std::string frame = server_->Frame(message);
    if (h_.Packet(std::vector<std::uint8_t>(frame.begin(), frame.end()), 3) != 0) Problem("cb 13 refused a packet");
  }

  void RequestShot(int index) {
    const int number = ++shotNumber_;
    ServerSays("I0 " + std::to_string(checkNumber_) + " " + std::to_string(number) + " 320 240", "screenshot request");
    shotsAsked_.push_back({number, index == kRestartedShot, false});
    ++Segment().traffic[kShotRequest];
  }

  void SendFile(std::uint64_t round) {
    char name[32];
    // A client container of a version no hello requires: the only names a server may deliver.
    std::snprintf(name, sizeof name, "wc%06u.htm", static_cast<unsigned>(900000 + round));
    fileName_ = name;
    fileBytes_ = Draw(random_, 3000 + random_() % 9000);
    server_->SendFile(fileName_, fileBytes_);
    dropChunk_ = 1;  // lost on the way: the client asks for it again
  }

  // The test agent's copy that reports version.
  const std::string& Agent(std::int32_t version) {
    std::string& bytes = agents_[version];
    if (bytes.empty()) bytes = testing::TestAgentBytes(version);
    if (agents_.size() > 4) agents_.erase(agents_.begin());
    return agents_[version];
  }

  // The master publishes an agent version (the record of its size and digests); the client
  // keeps a bounded number of records per master, the oldest versions giving way.
  void SendMasterList(std::int32_t agent) {
    const std::string list =
        sim::SimMaster::MasterLine(2, "QVMASTER1", 24305, 0) + sim::ModuleRecordLine('A', agent, Agent(agent)) +
        "\r\n" + sim::SimMaster::RecordLine('C', 'W', 1034, 4096, std::string(32, 'A'), std::string(32, 'B'));
    MasterSays(master_.ListPacket(list));
    ++Segment().traffic[kMasterList];
  }

  void SendMasterTransfer(std::uint64_t round) {
    sim::SimMaster::Transfer transfer;
    transfer.id = static_cast<std::uint32_t>(round + 1);
    transfer.name = "htm\\wa000900.htm";
    transfer.compressed = (round % 2) == 0;
    transfer.content = "news of round " + std::to_string(round) + "\n" + std::string(2000 + round % 1000, 'n');
    masterFile_ = transfer.content;
    for (const std::string& packet : master_.TransferPackets(transfer)) MasterSays(packet);
  }

  void MasterSays(const std::string& packet) {
    if (master_.Nonce().empty()) Problem("no master request has told the master its nonce");
    if (h_.Packet(std::vector<std::uint8_t>(packet.begin(), packet.end()), 3) != 0)
      Problem("cb 13 refused a master packet");
  }

  // The server's outbox goes out as a connection would carry it: a few messages per frame.
  void DeliverOutbox() {
    if (!server_) return;
    for (int n = 0; n < 6 && outboxAt_ < server_->outbox.size(); ++n) {
      const std::string message = server_->outbox[outboxAt_++];
      if (message.size() >= 3 && message[0] == 'H' && dropChunk_ >= 0 &&
          ((static_cast<unsigned char>(message[1]) << 8) | static_cast<unsigned char>(message[2])) == dropChunk_) {
        dropChunk_ = -1;
        continue;
      }
      ServerSays(message, "file");
    }
    if (outboxAt_ >= server_->outbox.size()) {
      server_->outbox.clear();
      outboxAt_ = 0;
    }
  }

  // ---- what the client sent ----
  void Sent(const std::uint8_t* bytes, std::size_t n) {
    if (!server_) return;
    const std::size_t before = server_->received.size();
    server_->Receive(bytes, n);
    if (server_->received.size() == before) return;
    const std::string& m = server_->received.back().message;
    SegmentFigures& segment = *counters_.segment;
    if (trace_) {
      if (m.size() >= 4 && m[0] == 'H') {
        std::printf("%10.3f sent   upload chunk %d tag %c, %zu bytes\n", nowMs_ / 1000.0,
                    (static_cast<unsigned char>(m[1]) << 8) | static_cast<unsigned char>(m[2]), m[3], m.size() - 4);
      } else {
        std::printf("%10.3f sent   %s\n", nowMs_ / 1000.0, Shown(m).c_str());
      }
    }
    if (m.empty()) return;
    if (m[0] == 'J' && server_->KeyKnown() && !unkeyed_.empty()) {
      std::vector<std::string> again;
      again.swap(unkeyed_);
      for (const std::string& message : again) ServerSays(message, "again, with the key");
    }
    if (m.rfind("BC ", 0) == 0) {
      counters_.Fire(kRuleRequest);
      // The second request of a fresh server is answered, so the 8 s spacing shows in every round.
      ++rulesRequested_;
      if (addRule_) {
        addRule_ = false;
        ServerSays(std::string("K") + kAddedRuleLines, "rule set");
        ruled_ = true;
        ++segment.traffic[kRuleSet];
      } else if (rulesRequested_ == 2) {
        ServerSays(std::string("K") + kRuleLines, "rule set");
        ruled_ = true;
        ++segment.traffic[kRuleSet];
      }
    } else if (m[0] == 'H') {
      counters_.Fire(kUploadChunk);
      CheckUploads();
    } else if (m.rfind("OUPD", 0) == 0) {
      counters_.Fire(kResendRequest);
    } else if (m.rfind("Aqv_ypg_", 0) == 0) {
      counters_.Fire(kForwardedLine);
    } else if (m[0] == 'M' || m[0] == 'A' || m[0] == 'Q' || m[0] == 'R') {
      ++segment.traffic[kQueryReply];
      ++queryReplies_;
    }
    // The restart: once three chunks of the chosen upload are in, the server asks again.
    for (Shot& shot : shotsAsked_) {
      if (!shot.restart || shot.restarted) continue;
      for (const sim::ReceivedUpload& up : server_->uploads) {
        if (up.name == ShotName(shot.number) && up.chunks.size() >= 3 && !up.complete) {
          shot.restarted = true;
          ServerSays(sim::SimServer::RestartMessage(up.tag, (shot.number % 2) != 0 ? -1 : 1), "restart");
          ++segment.traffic[kShotRestart];
        }
      }
    }
  }

  static std::string ShotName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "qv%06d.png", number);
    return name;
  }

  void CheckUploads() {
    for (auto it = server_->uploads.begin(); it != server_->uploads.end();) {
      if (!it->complete) {
        ++it;
        continue;
      }
      if (!it->digestMatches) Problem("upload " + it->name + " does not match its digest");
      bool asked = false;
      for (auto shot = shotsAsked_.begin(); shot != shotsAsked_.end(); ++shot) {
        if (ShotName(shot->number) == it->name) {
          asked = true;
          shotsAsked_.erase(shot);
          break;
        }
      }
      if (!asked) Problem("upload " + it->name + " was not asked for");
      if (it->digestMatches && asked) ++counters_.segment->traffic[kUploadChecked];
      it = server_->uploads.erase(it);
    }
  }

  void Printed(const char* text, int flags) {
    const std::string line = text != nullptr ? text : "";
    if (trace_) std::printf("%10.3f print  %s\n", nowMs_ / 1000.0, Shown(line).c_str());
    if (line.find("Cvar Violation: cl_maxfps") != std::string::npos) {
      counters_.Fire(kViolationNotice);
      ++counters_.minute->notices;
    } else if (line == "Master List Updated") {
      counters_.Fire(kListNotice);
    } else if (line.rfind("QV Server S v", 0) == 0) {
      counters_.Fire(kServerBanner);
    } else if (line.rfind("Screenshot saved to ", 0) == 0) {
      ++screenshotsSaved_;
    }
    (void)flags;
  }

  void ReadDatagrams() {
    int masterRequests = 0;
    for (const sim::Datagram& d : h_.game.datagrams) {
      if (d.port == kRemoteLogPort) {
        if (remoteLog_.Receive(d.bytes.data(), d.bytes.size())) {
          counters_.Fire(kRemoteLog);
        } else {
          Problem("a remote log datagram did not decode");
        }
      } else if (master_.Receive(d.address, d.port, d.bytes)) {
        ++masterRequests;
      } else {
        Problem("a datagram to " + d.address + " was neither a master request nor a remote log");
      }
    }
    h_.game.datagrams.clear();
    // A contact asks one master; distress asks every one at once.
    if (masterRequests == 1) counters_.Fire(kMasterContact);
    if (masterRequests > 1) counters_.Fire(kDistressReport);
    master_.requests.clear();
    remoteLog_.entries.clear();
  }

  // Late in the round, once its traffic has settled: every upload, file and transfer is through.
  void CheckRound() {
    for (const Shot& shot : shotsAsked_) {
      std::string seen = "nothing of it arrived";
      for (const sim::ReceivedUpload& up : server_->uploads) {
        if (up.name != ShotName(shot.number)) continue;
        std::size_t arrived = 0, firstMissing = up.arrived.size();
        for (std::size_t i = 0; i < up.arrived.size(); ++i) {
          if (up.arrived[i])
            ++arrived;
          else if (firstMissing == up.arrived.size())
            firstMissing = i;
        }
        seen = std::to_string(arrived) + " of " + std::to_string(up.arrived.size()) + " chunks arrived (" +
               std::to_string(up.chunks.size()) + " sent), the first missing is " + std::to_string(firstMissing);
      }
      Problem("screenshot " + ShotName(shot.number) + " was never uploaded whole: " + seen);
    }
    shotsAsked_.clear();
    if (screenshotsSaved_ < static_cast<int>(sizeof kShotTimes / sizeof kShotTimes[0]) + playerShotsAsked_) {
      Problem("only " + std::to_string(screenshotsSaved_) + " screenshots were saved");
    }
    screenshotsSaved_ = 0;
    playerShotsAsked_ = 0;
    if (queryReplies_ != queriesAsked_) {
      Problem(std::to_string(queriesAsked_) + " queries, " + std::to_string(queryReplies_) + " replies");
    }
    queryReplies_ = queriesAsked_ = 0;
    const std::string file = h_.dir.Read("qv/htm/" + fileName_);
    if (file != fileBytes_) {
      Problem("the transferred file " + fileName_ + " is not what the server sent");
    } else {
      ++Segment().traffic[kFileTransfer];
    }
    std::remove(h_.dir.File("qv/htm/" + fileName_).c_str());
    if (h_.dir.Read("qv/htm/wa000900.htm") != masterFile_) {
      Problem("the master's transfer did not arrive whole");
    } else {
      ++Segment().traffic[kMasterTransfer];
    }
    std::remove(h_.dir.File("qv/htm/wa000900.htm").c_str());
    const std::int32_t agent = AgentVersion(nowMs_ / kRoundMs) + 1;
    if (h_.dir.Read("qv/qvag.dll") != Agent(agent)) {
      Problem("qvag.dll is not agent " + std::to_string(agent));
    } else if (!server_->Authorized() || h_.Context()->agentModule == nullptr) {
      Problem("agent " + std::to_string(agent) + " is installed but the client is not authorized with it loaded");
    } else {
      ++Segment().traffic[kAgentUpdate];
    }
  }

  // The agent files of this session's home that the process has mapped: one agent loaded at a
  // time, whatever was loaded and replaced before (a library never freed would stay mapped, its
  // file deleted). The home is the session's own, since a client ends with its agent loaded.
  int AgentMappings() const {
#if defined(__linux__)
    std::ifstream maps("/proc/self/maps");
    const std::string home = h_.dir.Path();
    std::string line;
    std::map<std::string, int> files;
    while (std::getline(maps, line)) {
      if (line.find("qvag.dll") != std::string::npos && line.find(home) != std::string::npos) {
        files[line.substr(line.find('/'))] = 1;
      }
    }
    return static_cast<int>(files.size());
#else
    return -1;
#endif
  }

  // A message as a line of the trace: its first 100 bytes, bytes outside ASCII as '.'.
  static std::string Shown(const std::string& message) {
    std::string shown = message.substr(0, 100);
    for (char& c : shown) {
      if (c < 32 || c > 126) c = '.';
    }
    return shown;
  }

  struct Shot {
    int number;
    bool restart;
    bool restarted;
  };

  const SoakPlan plan_;
  // QV_SOAK_TRACE=1 prints what the server said and the client sent and printed, as it happens.
  const bool trace_ = std::getenv("QV_SOAK_TRACE") != nullptr;
  std::function<void(int, const SegmentFigures&)> progress_;
  testing::ClientHarness h_;
  std::unique_ptr<sim::SimServer> server_;
  sim::SimMaster master_;
  sim::RemoteLogReceiver remoteLog_;
  std::mt19937 random_;
  SoakResult result_;
  SegmentFigures spareSegment_;
  SoakResult::Minute spareMinute_;
  Counters counters_;
  Clock::time_point segmentStarted_;
  std::uint64_t nowMs_ = 0;
  std::uint64_t wrapStepAt_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> backwardSteps_;  // session time, milliseconds back
  std::size_t nextStep_ = 0;
  bool ruled_ = false;
  bool addRule_ = false;
  int rulesRequested_ = 0;
  std::uint32_t serverId_ = 0;
  std::uint32_t checkNumber_ = 0;
  int shotNumber_ = 0;
  std::vector<Shot> shotsAsked_;
  std::vector<std::string> unkeyed_;
  int screenshotsSaved_ = 0;
  int playerShotsAsked_ = 0;
  std::size_t queryTurn_ = 0;
  int queriesAsked_ = 0;
  int queryReplies_ = 0;
  std::string fileName_;
  std::string fileBytes_;
  int dropChunk_ = -1;
  std::size_t outboxAt_ = 0;
  std::string masterFile_;
  std::map<std::int32_t, std::string> agents_;
};

}  // namespace

SoakResult RunSoak(const SoakPlan& plan, const std::function<void(int, const SegmentFigures&)>& progress) {
  Day day(plan, progress);
  return day.Run();
}

std::vector<std::string> Check(const SoakPlan& plan, const SoakResult& result) {
  std::vector<std::string> failures = result.problems;
  const std::uint32_t rounds = plan.segmentMs / kRoundMs;
  if (result.wrapAtFrameMs < 0) failures.push_back("the tick count never passed 2^32");
  // Duties of every round: how many each round must show at least (exactly, for the spaced ones
  // whose script tests the spacing).
  struct Expected {
    int duty;
    std::uint64_t atLeast;
    bool exact;
  };
  const Expected expected[] = {
      {kWorkingFrame, 14000, false}, {kRuleCheck, 6000, false},  {kViolationNotice, 120, false},
      {kRuleRequest, 3, false},      {kMasterContact, 1, false}, {kDistressReport, 2, true},
      {kUploadChunk, 20, false},     {kResendRequest, 1, false}, {kRemoteLog, 4, true},
      {kForwardedLine, 3, true},     {kListNotice, 1, true},     {kServerBanner, 3, true},
  };
  for (std::size_t s = 0; s < result.segments.size(); ++s) {
    const SegmentFigures& f = result.segments[s];
    for (const Expected& e : expected) {
      const std::uint64_t want = e.atLeast * rounds;
      const std::uint64_t got = f.duties[e.duty];
      if (e.exact ? got != want : got < want) {
        failures.push_back("segment " + std::to_string(s + 1) + ": " + std::to_string(got) + " " + DutyName(e.duty) +
                           (e.exact ? ", expected " : ", expected at least ") + std::to_string(want));
      }
    }
    if (f.traffic[kAgentUpdate] != rounds) {
      failures.push_back("segment " + std::to_string(s + 1) + ": " + std::to_string(f.traffic[kAgentUpdate]) +
                         " agent updates, expected " + std::to_string(rounds));
    }
    if (f.agentMappings > 1) {
      failures.push_back("segment " + std::to_string(s + 1) + " ends with " + std::to_string(f.agentMappings) +
                         " agent libraries mapped");
    }
    if (f.traffic[kUploadChecked] != 4 * rounds) {
      failures.push_back("segment " + std::to_string(s + 1) + ": " + std::to_string(f.traffic[kUploadChecked]) +
                         " uploads checked, expected " + std::to_string(4 * rounds));
    }
  }
  // The fast duties in every minute on a server with its rules, the minutes of the wrap included.
  for (std::size_t m = 0; m < result.minutes.size(); ++m) {
    const SoakResult::Minute& minute = result.minutes[m];
    if (!minute.ruledThroughout) continue;
    if (minute.ruleChecks < 200 || minute.notices < 3 || minute.workingFrames < 400) {
      failures.push_back("minute " + std::to_string(m) + ": " + std::to_string(minute.ruleChecks) + " rule checks, " +
                         std::to_string(minute.notices) + " notices, " + std::to_string(minute.workingFrames) +
                         " working frames");
    }
  }
  // Every duty fires again after the wrap, within a round (and the few minutes that the steps
  // back have put between the tick count and the play).
  if (result.wrapAtFrameMs >= 0) {
    for (int d = 0; d < kDutyCount; ++d) {
      const std::int64_t after = result.firstAfterWrap[d];
      if (after < 0 || after - result.wrapAtFrameMs > static_cast<std::int64_t>(kRoundMs + 5 * kMinute)) {
        failures.push_back(std::string(DutyName(d)) +
                           (after < 0 ? " never fired after the wrap"
                                      : " fired " + std::to_string((after - result.wrapAtFrameMs) / 1000) +
                                            " s after the wrap, not within a round"));
      }
    }
  }
  if (result.wrapAtFrameMs >= 0) {
    const std::size_t wrapMinute = static_cast<std::size_t>(result.wrapAtFrameMs / kMinute);
    for (std::size_t m = wrapMinute; m <= wrapMinute + 1 && m < result.minutes.size(); ++m) {
      if (!result.minutes[m].ruledThroughout) failures.push_back("the wrap fell in a minute off a ruled server");
    }
  }
  if (!result.segments.empty()) {
    const SegmentFigures& first = result.segments.front();
    const SegmentFigures& last = result.segments.back();
    const double ratio =
        first.peakBytes == 0 ? 0.0 : static_cast<double>(last.peakBytes) / static_cast<double>(first.peakBytes);
    if (ratio > 1.01 || ratio < 0.99) {
      failures.push_back("peak heap " + std::to_string(first.peakBytes) + " bytes in the first segment, " +
                         std::to_string(last.peakBytes) + " in the last");
    }
    for (std::size_t s = 1; s < result.segments.size(); ++s) {
      const SegmentFigures& f = result.segments[s];
      if (f.endBlocks != first.endBlocks || f.endBytes != first.endBytes) {
        failures.push_back("segment " + std::to_string(s + 1) + " ends with " + std::to_string(f.endBlocks) +
                           " blocks of " + std::to_string(f.endBytes) + " bytes, the first with " +
                           std::to_string(first.endBlocks) + " of " + std::to_string(first.endBytes));
      }
    }
  }
  return failures;
}

std::string Report(const SoakPlan& plan, const SoakResult& result) {
  std::string out;
  char line[512];
  std::uint64_t frames = 0;
  for (const SegmentFigures& f : result.segments) frames += f.frames;
  std::snprintf(line, sizeof line, "soak: %d segments of %u min, frames every %u ms: %llu frames in %.1f s real time\n",
                plan.segments, plan.segmentMs / kMinute, plan.frameMs, static_cast<unsigned long long>(frames),
                result.realSeconds);
  out += line;
  std::snprintf(line, sizeof line, "tick count passed 2^32 at %.1f min of play; first firing after it, in seconds:",
                static_cast<double>(result.wrapAtFrameMs) / kMinute);
  out += line;
  for (int d = 0; d < kDutyCount; ++d) {
    const std::int64_t after = result.firstAfterWrap[d];
    out += std::string(" ") + DutyName(d) + " " +
           (after < 0 ? std::string("never")
                      : std::to_string(static_cast<double>(after - result.wrapAtFrameMs) / 1000.0).substr(0, 6)) +
           (d + 1 < kDutyCount ? "," : "\n");
  }
  out += "seg  real s  peak heap  end heap (blocks)  end tick  agents mapped  ";
  for (int d = 0; d < kDutyCount; ++d) out += std::string(DutyName(d)) + " | ";
  out += "\n";
  for (std::size_t s = 0; s < result.segments.size(); ++s) {
    const SegmentFigures& f = result.segments[s];
    std::snprintf(line, sizeof line, "%3zu  %6.1f  %9zu  %8zu (%4zu)  %08X  %13d  ", s + 1, f.realSeconds, f.peakBytes,
                  f.endBytes, f.endBlocks, f.endTick, f.agentMappings);
    out += line;
    for (int d = 0; d < kDutyCount; ++d) out += std::to_string(f.duties[d]) + " | ";
    out += "\n";
  }
  out += "traffic per segment: ";
  for (int k = 0; k < kTrafficCount; ++k) out += std::string(TrafficName(k)) + " | ";
  out += "\n";
  for (std::size_t s = 0; s < result.segments.size(); ++s) {
    std::snprintf(line, sizeof line, "%3zu  ", s + 1);
    out += line;
    for (int k = 0; k < kTrafficCount; ++k) out += std::to_string(result.segments[s].traffic[k]) + " | ";
    out += "\n";
  }
  return out;
}

}  // namespace qv::soak
