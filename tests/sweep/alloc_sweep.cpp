// alloc_sweep: the simulator's scripted session run in process once per allocation it makes
// through the platform's allocator (zlib's included), failing that one allocation. Every run must
// end without a crash, a sanitizer report or a leaked block, and the client must keep working
// afterwards: the session goes on to a new hello, a new rule set that the client enforces, a
// player's screenshot saved to disk and a server's screenshot uploaded whole.
//
//   alloc_sweep [--stride K] [--jobs J] [--agent PATH] [--no-display] [--rest] [--restart] [--only N]
//               [--verbose] [--sites]
//
// A first run without failures counts the allocations and notes each one's site (the call
// stack above the allocator, a few frames deep). --stride K fails every K-th allocation and the
// first allocation of each site (the short form of the test command); without it every one is
// failed. Each run has a process of its own, J at a time.
//   --no-display  the capture finds no window of the game (its pictures are the black report)
//   --rest        every allocation from N to the end of the script fails (memory runs out and
//                 comes back later), not N alone
//   --restart     the game starts again on the same home after the script (a new client from the
//                 files the first one left); its start-up and join are swept too, and the checks
//                 afterwards are made on it
//   --only N      the failure of allocation N alone, with the transcript (to look into a finding)
//   --sites       lists the sites with what their runs gave
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/host_interface.h"
#include "net/master_list.h"
#include "sim/module_pack.h"
#include "sim/scripted_session.h"
#include "sim/sim_master.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

// The sanitizer runtime's symbolizer, present in the sanitizer builds only.
extern "C" int __sanitizer_symbolize_pc(void* pc, const char* format, char* buffer, std::size_t size)
    __attribute__((weak));

namespace qv::sweep {
namespace {

using testing::FakePlatform;
using testing::TempDir;

// Frames of the call stack that make a site: the allocator's caller and the callers above it,
// enough to tell a table's growth in one component from the same growth in another.
constexpr int kSiteDepth = 4;

struct Site {
  void* frames[kSiteDepth] = {};
  bool operator<(const Site& other) const { return std::memcmp(frames, other.frames, sizeof frames) < 0; }
  bool operator==(const Site& other) const { return std::memcmp(frames, other.frames, sizeof frames) == 0; }
};

// The call stack above the allocator: inAllocate is the observer's return address (within
// FakePlatform::Allocate); the site is the frames after it.
Site SiteAbove(void* inAllocate) {
  constexpr int kLookup = 8;
  void* stack[kLookup + kSiteDepth] = {};
  const int n = backtrace(stack, kLookup + kSiteDepth);
  Site site;
  int first = 0;
  while (first < kLookup && first < n && stack[first] != inAllocate) ++first;
  ++first;
  for (int i = first; i < n && i - first < kSiteDepth; ++i) site.frames[i - first] = stack[i];
  return site;
}

std::string Symbolize(void* pc) {
  char text[512] = {};
  if (pc == nullptr) return "?";
  // A return address points after the call: one byte back lies within it.
  void* within = static_cast<char*>(pc) - 1;
  if (__sanitizer_symbolize_pc != nullptr) {
    __sanitizer_symbolize_pc(within, "%F %S", text, sizeof text);
    std::string s(text);
    if (s.rfind("in ", 0) == 0) s = s.substr(3);
    return s;
  }
  char** names = backtrace_symbols(&pc, 1);
  std::string s = names != nullptr ? names[0] : "?";
  std::free(names);
  return s;
}

// Notes every allocation's site (the counting run), or only the failing one's (a sweep run).
struct SiteRecorder {
  std::vector<Site>* all = nullptr;
  std::size_t failing = SIZE_MAX;
  Site failingSite;
  __attribute__((noinline)) static void Observe(void* user, std::size_t index, std::size_t) {
    auto* self = static_cast<SiteRecorder*>(user);
    void* inAllocate = __builtin_return_address(0);
    if (self->all == nullptr && index != self->failing) return;
    const Site site = SiteAbove(inAllocate);
    if (self->all != nullptr) self->all->push_back(site);
    if (index == self->failing) self->failingSite = site;
  }
};

// The client in this process on the fake platform's clock: frames advance it by a beat.
class InProcessDriver : public sim::SessionDriver {
 public:
  InProcessDriver(FakePlatform& platform, Client& client, bool verbose)
      : platform_(platform), client_(client), start_(platform.TickCount()), verbose_(verbose) {}
  std::intptr_t Event(GameContext* context, std::int32_t code, std::int32_t length, char* data,
                      std::int32_t retries) override {
    return HandleEvent(client_, context, code, length, data, retries);
  }
  std::intptr_t Frame(GameContext* context, std::int32_t budget) override { return RunFrame(client_, context, budget); }
  int ElapsedMs() override { return static_cast<int>(platform_.TickCount() - start_); }
  void NextBeat() override { platform_.AdvanceTick(sim::kSessionFrameMs); }
  bool Transcribing() const override { return verbose_; }
  void Line(const std::string& kind, const std::string& text) override {
    const int ms = ElapsedMs();
    std::printf("%3d.%03d  %-8s %s\n", ms / 1000, ms % 1000, kind.c_str(), text.c_str());
  }

 private:
  FakePlatform& platform_;
  Client& client_;
  std::uint32_t start_;
  bool verbose_;
};

struct Options {
  std::size_t stride = 0;  // 0: every allocation
  int jobs = 1;
  std::string agent;  // the agent module's bytes
  long long only = -1;
  bool verbose = false;
  bool sites = false;
  bool display = true;   // the game's window in front over a readable surface
  bool rest = false;     // fail every allocation from N to the end of the script, not N alone
  bool restart = false;  // the game's next start on the same home: swept to its join, then checked
  bool help = false;     // --help: the usage on standard output, nothing run
};

// What one run gave: empty when all held, else what did not.
struct RunResult {
  std::size_t allocations = 0;
  std::string problem;
  Site failedSite;
};

// After the script (and its failed allocation): the client must still work. A new hello on a new
// join authorizes it, a new rule set is enforced (the game breaks it and the client reports the
// breach), the player's screenshot is saved and the server's request arrives whole.
std::string CheckStillWorking(sim::ScriptedSession& s, Client& client) {
  sim::SimGame& game = s.Game();
  sim::SimServer& server = s.Server();
  s.Join(sim::kSessionServerAddress);
  s.RunFrames(s.ElapsedMs() + 300);
  // The server goes on requiring the newer agent of the script, which the client must bring in
  // if a failure kept it out, as long as it holds the master record that vouches for it. Without
  // that record (its file could not be read) nothing can vouch for it: the server then requires
  // the agent the client runs.
  const bool newer = !s.Options().agent.empty() &&
                     FindModuleRecord(client.masters.list, 'A', 'W', sim::kSessionAgentVersion) != nullptr;
  // The server hands out the newer agent's container (again, or for the first time to a
  // restarted game's session).
  if (!s.Options().agent.empty())
    server.PublishContainer('A', sim::kSessionAgentVersion, sim::PackModule(s.Options().agent));
  sim::SimServer::Hello hello;
  hello.requiredAgent = newer ? sim::kSessionAgentVersion : std::max(client.modules.agentVersion, 0);
  hello.numbers[0] = 5005;  // a new token
  // A hello every few seconds until the client answers one, as a server greets; the server's
  // answers to the client's requests (the container, the file again) go at the pace of a
  // connection: a few dozen messages a frame, as the event queue takes them.
  std::deque<std::string> pending;
  int nextHello = s.ElapsedMs();
  s.RunFrames(s.ElapsedMs() + 60000, [&] {
    if (pending.empty() && s.ElapsedMs() >= nextHello) {
      s.FromServer("hello", server.HelloMessage(hello));
      nextHello = s.ElapsedMs() + 3000;
    }
    for (std::string& message : server.TakeOutbox()) pending.push_back(std::move(message));
    for (int i = 0; i < 32 && !pending.empty(); ++i) {
      const std::string& message = pending.front();
      s.FromServer(message[0] == 'G' ? "file transfer '" + message.substr(1) + "'" : "", message, message[0] == 'G');
      pending.pop_front();
    }
    return !server.Authorized();
  });
  if (!server.Authorized())
    return "not authorized by later hellos requiring agent " + std::to_string(hello.requiredAgent) +
           " (the client runs " + std::to_string(client.modules.agentVersion) + ")";

  // The rule set takes the place of the script's; the client's notice of the breach shows it is
  // enforced.
  game.SetCvar("rate", "90000");
  auto notices = [&] {
    int n = 0;
    for (const sim::PrintedLine& line : game.printed)
      n += line.text.find("Cvar Violation: rate = 90000 must be INSIDE 1000 to 25000") != std::string::npos ? 1 : 0;
    return n;
  };
  const int before = notices();
  s.FromServer("rule set", "K1 rate in 1000 25000\n2\n");
  s.RunFrames(s.ElapsedMs() + 5000, [&] { return notices() == before; });
  if (notices() == before) return "a new rule set was not enforced (no notice of the breach)";

  const std::size_t uploads = server.uploads.size();
  const int saved = s.CountPrinted("Screenshot saved to ");
  s.RunScreenshots();
  if (server.uploads.size() <= uploads || !server.uploads.back().digestMatches)
    return "a new screenshot request was not uploaded whole";
  if (s.CountPrinted("Screenshot saved to ") < saved + 2) return "a new screenshot was not saved";

  return "";
}

// One session failing allocation failAt (none: SIZE_MAX), then the check that the client still
// works; sites, when given, receives every allocation's site.
RunResult RunOnce(const Options& options, std::size_t failAt, std::vector<Site>* sites) {
  RunResult result;
  FakePlatform platform;
  platform.SetTick(1000000);
  platform.SetCalendarNow(1766577600);
  // The master names of the session's list resolve to the loopback address.
  for (const char* name :
       {"qvmaster1", "qvmaster2", "qvmaster3", "qvmaster4", "QVMASTER1", "QVMASTER2", "QVMASTER3", "QVMASTER4"})
    platform.AddHost(name, "127.0.0.1");
  // The game's window in front over a surface the capture can read; or, as on a machine without
  // a display, nothing of ours in front, so that each capture gives up and delivers its report.
  if (options.display) {
    platform.display.ShowWindow(0, 0, 640, 480);
    platform.display.SetSurface(32, 640, 480);
  }
  // A fault reaches the sanitizer instead of the client's guard, which would catch and count it.
  platform.LetFaultsThrough();
  SiteRecorder recorder;
  recorder.all = sites;
  recorder.failing = failAt;
  platform.ObserveAllocations(&SiteRecorder::Observe, &recorder);
  if (failAt != SIZE_MAX && options.rest) {
    platform.FailAllocationsFrom(failAt);
  } else if (failAt != SIZE_MAX) {
    platform.FailAllocationAfter(failAt);
  }
  {
    TempDir dir;
    std::string home = dir.Path();
    home.pop_back();
    sim::SessionOptions sessionOptions;
    sessionOptions.home = home;
    sessionOptions.agent = options.agent;
    if (!options.agent.empty()) sim::PublishSessionAgent(home, options.agent);
    // A master list update left in the client directory, which the client merges and removes.
    dir.Write("qv/qvmlupd.dat", sim::SimMaster::ModuleRecordLine('C', 'W', 1035, "client module 1.035"));
    auto client = std::make_unique<Client>(platform);
    auto driver = std::make_unique<InProcessDriver>(platform, *client, options.verbose);
    auto session = std::make_unique<sim::ScriptedSession>(*driver, sessionOptions);
    session->RunScript();
    if (failAt == SIZE_MAX && session->Failed()) result.problem = "the session without failures reported an error";
    if (options.restart) {
      // The game ends and starts again on the same home: the next client starts from the files
      // that this one left. Its start-up and joining the server are part of what is swept.
      if (options.verbose) session->Summary();
      session.reset();
      driver.reset();
      client.reset();
      if (result.problem.empty() && platform.LiveBlocks() != 0)
        result.problem = std::to_string(platform.LiveBlocks()) + " blocks left allocated after the first client went";
      client = std::make_unique<Client>(platform);
      driver = std::make_unique<InProcessDriver>(platform, *client, options.verbose);
      session = std::make_unique<sim::ScriptedSession>(*driver, sessionOptions);
      session->Join(sim::kSessionServerAddress);
      session->RunFrames(session->ElapsedMs() + 300);
    }
    result.allocations = platform.AllocationCount();
    // Memory comes back for what follows.
    platform.AllowAllocations();
    if (failAt != SIZE_MAX && platform.FailedAllocations() == 0)
      result.problem = "the failing allocation was not reached";
    if (failAt != SIZE_MAX && !options.rest && platform.FailedAllocations() != 1)
      result.problem = "more than one allocation failed";
    if (result.problem.empty()) result.problem = CheckStillWorking(*session, *client);
    if (options.verbose) session->Summary();
    session.reset();
    driver.reset();
    client.reset();
  }
  platform.ObserveAllocations(nullptr, nullptr);
  if (result.problem.empty() && platform.LiveBlocks() != 0)
    result.problem = std::to_string(platform.LiveBlocks()) + " blocks left allocated after the client went";
  result.failedSite = recorder.failingSite;
  return result;
}

// What --help prints on standard output.
constexpr char kUsage[] =
    "usage: alloc_sweep [--stride K] [--jobs J] [--agent PATH] [--no-display] [--rest] [--restart] [--only N]\n"
    "                   [--verbose] [--sites]\n"
    "       alloc_sweep --help\n"
    "Runs the simulator's scripted session once per allocation it makes, failing that one.\n"
    "  --help        this text, then exit 0\n"
    "  --stride K    every K-th allocation and each site's first (default: every allocation)\n"
    "  --jobs J      runs at a time, each in a process of its own (1)\n"
    "  --agent PATH  the agent module the session's server requires as a newer version\n"
    "  --no-display  the capture finds no window of the game (its pictures are the black report)\n"
    "  --rest        every allocation from N to the end of the script fails, not N alone\n"
    "  --restart     the game starts again on the same home after the script, swept too\n"
    "  --only N      the failure of allocation N alone, with the transcript\n"
    "  --verbose     the transcript of every run\n"
    "  --sites       lists the sites with what their runs gave\n"
    "Exit status: 0 every run held; 1 a run did not; 2 a bad option.\n";

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    } else if (arg == "--stride" && value != nullptr) {
      options->stride = std::strtoul(value, nullptr, 10);
      ++i;
    } else if (arg == "--jobs" && value != nullptr) {
      options->jobs = std::max(1, std::atoi(value));
      ++i;
    } else if (arg == "--only" && value != nullptr) {
      options->only = std::atoll(value);
      ++i;
    } else if (arg == "--agent" && value != nullptr) {
      std::ifstream in(value, std::ios::binary);
      options->agent.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (options->agent.empty()) {
        std::fprintf(stderr, "alloc_sweep: cannot read the agent %s\n", value);
        return false;
      }
      ++i;
    } else if (arg == "--verbose") {
      options->verbose = true;
    } else if (arg == "--sites") {
      options->sites = true;
    } else if (arg == "--restart") {
      options->restart = true;
    } else if (arg == "--rest") {
      options->rest = true;
    } else if (arg == "--no-display") {
      options->display = false;
    } else {
      std::fprintf(stderr, "alloc_sweep: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// One run in a process of its own, so that a crash, a sanitizer report or a leak that only the
// process's end finds is that run's. Writes "ok" or "FAIL <problem>" into out.
[[noreturn]] void RunInChild(const Options& options, const std::vector<Site>& reference, std::size_t index,
                             const std::string& out) {
  RunResult r = RunOnce(options, index, nullptr);
  if (r.problem.empty() && !(r.failedSite == reference[index]))
    r.problem = "the run's allocation " + std::to_string(index) + " came from another site than the counting run's";
  std::ofstream(out) << (r.problem.empty() ? "ok" : "FAIL " + r.problem);
  std::exit(0);  // exit, not _exit: the leak check runs at the end of the process
}

int Main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const auto started = std::chrono::steady_clock::now();

  if (options.only >= 0) {
    options.verbose = true;
    const RunResult r = RunOnce(options, static_cast<std::size_t>(options.only), nullptr);
    std::printf("allocation %lld failed at %s\n", options.only, Symbolize(r.failedSite.frames[0]).c_str());
    for (int d = 1; d < kSiteDepth; ++d) std::printf("    from %s\n", Symbolize(r.failedSite.frames[d]).c_str());
    std::printf("%s\n", r.problem.empty() ? "ok: the client kept working" : ("FAIL: " + r.problem).c_str());
    return r.problem.empty() ? 0 : 1;
  }

  // The counting run, twice: the session must make the same allocations from the same sites
  // each time, or failing the N-th would not mean the same thing in every run.
  std::vector<Site> reference, again;
  const bool verbose = options.verbose;
  const RunResult counted = RunOnce(options, SIZE_MAX, &reference);
  options.verbose = false;
  const RunResult recount = RunOnce(options, SIZE_MAX, &again);
  options.verbose = verbose;
  if (!counted.problem.empty()) {
    std::printf("alloc_sweep: FAIL without any failed allocation: %s\n", counted.problem.c_str());
    return 1;
  }
  const std::size_t total = counted.allocations;
  reference.resize(std::min(reference.size(), total));  // the session's own, not the check's after it
  again.resize(std::min(again.size(), total));
  if (recount.allocations != counted.allocations || reference != again) {
    std::printf("alloc_sweep: FAIL: two runs without failures made different allocations (%zu and %zu)\n",
                counted.allocations, recount.allocations);
    return 1;
  }

  std::map<Site, std::vector<std::size_t>> bySite;
  std::set<void*> callers;
  for (std::size_t i = 0; i < total; ++i) {
    bySite[reference[i]].push_back(i);
    callers.insert(reference[i].frames[0]);
  }
  std::set<std::size_t> chosen;
  for (std::size_t i = 0; i < total; ++i)
    if (options.stride == 0 || i % options.stride == 0) chosen.insert(i);
  for (const auto& [site, indices] : bySite) chosen.insert(indices.front());
  const std::vector<std::size_t> runs(chosen.begin(), chosen.end());
  std::printf(
      "alloc_sweep: %s %zu allocations from %zu sites (%zu places that call the allocator); "
      "%zu runs%s on %d jobs\n",
      options.restart ? "the session and the next start make" : "the session makes", total, bySite.size(),
      callers.size(), runs.size(),
      options.stride == 0 ? " (every allocation)"
                          : (" (every " + std::to_string(options.stride) + "th and each site's first)").c_str(),
      options.jobs);
  std::fflush(stdout);

  // The runs, each in a process of its own, up to `jobs` at a time.
  TempDir results;
  std::map<std::size_t, std::string> outcome;
  std::map<pid_t, std::size_t> running;
  std::size_t next = 0;
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && running.size() < static_cast<std::size_t>(options.jobs)) {
      const std::size_t index = runs[next++];
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) RunInChild(options, reference, index, results.File("run" + std::to_string(index)));
      if (pid < 0) {
        outcome[index] = "FAIL no process could be started for the run";
        continue;
      }
      running[pid] = index;
    }
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) break;
    const auto found = running.find(pid);
    if (found == running.end()) continue;
    const std::size_t index = found->second;
    running.erase(found);
    std::ifstream in(results.File("run" + std::to_string(index)));
    std::string line;
    std::getline(in, line);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      outcome[index] = "FAIL the run's process ended with " +
                       std::string(WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                     : "signal " + std::to_string(WTERMSIG(status))) +
                       " (a crash, or a sanitizer's report above)" +
                       (line.rfind("FAIL", 0) == 0 ? "; " + line.substr(5) : "");
    } else if (!line.empty()) {
      outcome[index] = line;
    }
  }

  std::size_t failures = 0, missing = 0;
  for (std::size_t index : runs) {
    const auto found = outcome.find(index);
    if (found == outcome.end()) {
      ++missing;
    } else if (found->second != "ok") {
      ++failures;
      const Site& site = reference[index];
      std::printf("alloc_sweep: FAIL allocation %zu at %s: %s\n", index, Symbolize(site.frames[0]).c_str(),
                  found->second.c_str() + 5);
      for (int d = 1; d < kSiteDepth; ++d) std::printf("    from %s\n", Symbolize(site.frames[d]).c_str());
    }
  }
  if (options.sites) {
    for (const auto& [site, indices] : bySite) {
      std::size_t ran = 0, bad = 0;
      for (std::size_t i : indices) {
        const auto found = outcome.find(i);
        if (found == outcome.end()) continue;
        ++ran;
        bad += found->second != "ok" ? 1 : 0;
      }
      std::printf("site %-60s first %6zu, %5zu allocations, %4zu runs, %s\n", Symbolize(site.frames[0]).c_str(),
                  indices.front(), indices.size(), ran,
                  bad == 0 ? "all held" : (std::to_string(bad) + " FAILED").c_str());
      for (int d = 1; d < kSiteDepth; ++d) std::printf("       from %s\n", Symbolize(site.frames[d]).c_str());
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("alloc_sweep: %zu runs, %zu failed, %zu not reported; %zu allocations, %zu sites; %.1f s\n", runs.size(),
              failures, missing, total, bySite.size(), seconds);
  return failures == 0 && missing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qv::sweep

int main(int argc, char** argv) { return qv::sweep::Main(argc, argv); }
