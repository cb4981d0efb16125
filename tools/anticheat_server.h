// AntiCheatServer: qvserver without its socket. It takes every datagram that reaches the server's
// port (with its sender), the operator's console lines and the passing of time, keeps one session
// of the anti-cheat protocol (sim/SimServer) per player, and hands back the datagrams to send and
// one log line per event through the two callbacks it is built with.
//
// A player's frames normally come through a relay, the game's dedicated server: relay datagrams
// (tools/relay_datagram.h) are taken only from the configured relay addresses, and a session is
// one relayed player (its slot, address and port), answered through the relay it came from. With
// `direct` set, a peer may also send its frames straight to the server, a session per peer address
// (tests, and a client over a plain socket).
//
// Per session: the first frame teaches the packet key and brings the hello (a frame too short to
// justify a hello's bytes brings nothing); the acknowledgement authorizes it and brings the rule
// set (again on a rule request of the authorized session, at most every 3 s); queries and
// screenshot requests go out when the operator types them or when the schedule, counted from the
// session's authorization, says so. Uploads are taken only as answers to the session's screenshot
// requests, held as their chunks arrive within bounds (UploadIntake), their MD5 and PNG checked,
// and saved only when they decode. A container is sent only for a request that answers the hello
// (it came after the hello, for the version the hello requires), once per version per session,
// from one shared copy (ContainerShelf); a resend request brings the chunks it asks for, at most
// every 3 s and 8 times a transfer. A session that nobody speaks in for idleSeconds ends.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container_shelf.h"
#include "evidence_page.h"
#include "refusal_log.h"
#include "relay_datagram.h"
#include "upload_intake.h"
#include "udp_endpoint.h"
#include "sim/sim_server.h"

namespace qv::tools {

// The largest frame of the protocol: an authorized frame's header and 65535 message bytes.
constexpr std::size_t kLongestFrame = 10 + 65535;

// One line of the schedule: "after <seconds> s <command>", the command without its target (every
// session is its target, that many seconds after it was authorized).
struct ScheduledCommand {
  long delayMs = 0;
  std::string command;  // "query value cl_maxfps", "screenshot 0 320 240"
};
// Reads one schedule line; false (why filled) when it is not of that form or its command is not
// one the schedule can run.
bool ParseScheduleLine(const std::string& line, ScheduledCommand& out, std::string& why);

// The picture a client takes for a screenshot request of width x height at a sample rate (1, 2 or
// 4): its pixel budget for a server's request scales it down first.
constexpr long kClientPixelBudget = 82000;
struct PictureSize {
  long width = 0;
  long height = 0;
};
PictureSize EffectiveSize(long width, long height, long rate);

// One rule of the rule set, read as the client reads it: kind 1 in range, 2 out of range, 21 the
// value (upper-cased) includes text, 22 it does not.
struct ServerRule {
  std::string name;
  int kind = 0;
  std::string text;
  double low = 0;
  double high = 0;
  std::string line;  // as the rules file has it
};
std::vector<ServerRule> ParseRules(const std::string& message);
bool BreaksRule(const ServerRule& rule, const std::string& value);

struct ServerSettings {
  qv::sim::SimServer::Hello hello;
  std::string rules;       // the 'K' message; empty: none
  std::string uploads;     // folder for checked uploads; empty: checked, not saved
  std::string containers;  // folder of module containers; empty: none served
  std::vector<sockaddr_in> relays;
  bool direct = false;
  long maxSessions = 64;                  // sessions of direct peers
  long idleSeconds = 300;                 // 0: sessions never time out
  long refusalLines = 20;                 // refusals logged one a line per 10 s (the rest summed up); 0: all
  std::uint64_t uploadBytes = 64u << 20;  // what the open uploads of all sessions may hold
  std::vector<ScheduledCommand> schedule;
  std::uint32_t seed = 1;  // of the screenshot requests' check numbers
};

struct ServerCounts {
  long sessions = 0;  // opened
  long frames = 0;    // accepted from players
  long answers = 0;   // frames sent to players
  long replies = 0;   // query replies logged
  long uploads = 0;   // finished uploads
  long unsent = 0;    // answers too large for a relay datagram
  long oversized = 0;
  long malformed = 0;  // not a frame
  long badCheck = 0;
  long full = 0;                    // a new direct peer beyond maxSessions
  long notRelay = 0;                // from an address that is neither a relay nor (with direct) a peer
  long relay[kRelayRefusals] = {};  // relay datagrams refused, by RelayRefusal
  long tooShort = 0;                // a first frame too short to be answered by a hello
  long uploadsRefused = 0;          // announcements and chunks refused
  long containersRefused = 0;       // container requests not served
  long resendsRefused = 0;          // resend requests not served
};

class AntiCheatServer {
 public:
  using Sender = std::function<void(const sockaddr_in& to, const std::string& datagram)>;
  using Logger = std::function<void(const std::string& line)>;

  AntiCheatServer(ServerSettings settings, Sender send, Logger log);
  ~AntiCheatServer();
  AntiCheatServer(const AntiCheatServer&) = delete;
  AntiCheatServer& operator=(const AntiCheatServer&) = delete;

  // One datagram of length bytes from from, at nowMs (a monotonic clock in milliseconds).
  void Datagram(const sockaddr_in& from, const std::uint8_t* bytes, std::size_t length, std::int64_t nowMs);
  // Idle sessions end, scheduled commands fall due.
  void Tick(std::int64_t nowMs);

  enum class CommandResult { kDone, kQuit, kInvalid };
  // One console line (see the README's "qvserver console").
  CommandResult Command(const std::string& line, std::int64_t nowMs);

  // New rules and schedule (SIGHUP): the rules go to every player authorized from now on; a
  // session authorized before runs the new schedule's lines that are not yet due for it.
  void Reload(const std::string& rules, const std::vector<ScheduledCommand>& schedule, std::int64_t nowMs);

  const ServerCounts& Counts() const { return counts_; }
  std::size_t SessionCount() const { return sessions_.size(); }
  // The last log line: the unshown refusals first, then sessions, frames, answers and every
  // refusal by reason.
  std::string Stop(std::int64_t nowMs);

 private:
  struct Session;
  void Relayed(const sockaddr_in& from, std::size_t relay, const std::uint8_t* bytes, std::size_t length,
               std::int64_t nowMs);
  void Direct(const sockaddr_in& from, const std::uint8_t* bytes, std::size_t length, std::int64_t nowMs);
  bool Shaped(const std::string& from, const std::uint8_t* bytes, std::size_t length);
  void Frame(Session& s, const std::uint8_t* bytes, std::size_t length, std::int64_t nowMs);
  // keepUploads: the session's open uploads stay in the journal for the next session of the
  // same player (the relay announced it joining again, as after the game server's restart).
  void End(const std::string& key, const std::string& why, bool keepUploads = false);
  void Deliver(Session& s, const std::string& message);
  void DeliverOutbox(Session& s);
  void Reply(Session& s, const std::string& message);
  void Upload(Session& s, const std::string& message, std::int64_t nowMs);
  void Finished(Session& s, const FinishedUpload& u);
  void Evidence(const Session& s, const FinishedUpload& u, const std::string& file, const std::string& check, bool ok);
  void Containers(Session& s, bool answersHello, std::int64_t nowMs);
  void Resends(Session& s, std::int64_t nowMs);
  void SendChunks(Session& s, std::size_t first, bool announce, std::int64_t nowMs);
  std::unique_ptr<Session> NewSession(const std::string& key, const std::string& label);
  std::string ToClient(const Session& s, const std::string& message) const;
  void KeptUploads();
  void ForgetKept(std::int64_t nowMs);
  bool Run(Session& s, const std::vector<std::string>& words, std::size_t first, std::string& why);
  std::vector<Session*> Targets(const std::string& target);
  std::string Who(const Session& s) const;
  void Refuse(const std::string& line) { refusals_.Refused(line, now_); }

  ServerSettings settings_;
  Sender send_;
  Logger log_;
  RefusalLog refusals_;
  std::int64_t now_ = 0;
  ServerCounts counts_;
  std::vector<ServerRule> rules_;
  static constexpr std::size_t kHeldBreaches = 32;  // a session's breaches remembered
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::mt19937 random_;
  UploadPool uploadPool_;
  ContainerShelf shelf_;
  EvidencePage page_;
  std::size_t helloFrameBytes_ = 0;  // the longest frame a hello of these settings makes
  // The journal of open uploads (the uploads folder's "open"; empty without an uploads folder),
  // and the uploads in it that no session holds: left by an earlier run, or by a session replaced
  // by the same player's new join. By file: the log text, why it was left, and since when (-1:
  // since the first tick); forgotten (logged as incomplete) kUploadQuietMs after that.
  struct KeptUpload {
    std::string text;
    std::string left;
    std::int64_t since = -1;
  };
  std::string journal_;
  std::map<std::string, KeptUpload> kept_;
};

}  // namespace qv::tools
