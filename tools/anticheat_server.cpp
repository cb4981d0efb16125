#include "anticheat_server.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>

#include "png_check.h"
#include "sim/module_pack.h"
#include "upload_journal.h"

namespace qv::tools {

namespace {

// The largest container served (a transfer counts its 1024-byte chunks in 16 bits, 15 of them
// usable).
constexpr std::size_t kLargestContainer = 16u << 20;
constexpr std::size_t kChunk = 1024;
// Resends of a transfer: at most one per this many ms (the client's own pace), so many in all.
constexpr std::int64_t kResendSpacingMs = 3000;
constexpr int kMostResends = 8;
// A transfer not resent for this long is let go (the client gives up on a silent one after 20 s),
// and an upload with no chunk for this long is dropped (the client sends one at least every
// few seconds while it uploads).
constexpr std::int64_t kTransferHoldMs = 60000;
constexpr std::int64_t kUploadQuietMs = 60000;
// The rule set goes again on request at most this often.
constexpr std::int64_t kRulesSpacingMs = 3000;
// A console line, a query's text and a logged reply are bounded.
constexpr std::size_t kLongestLine = 1024;
constexpr std::size_t kLongestQueryText = 255;
constexpr std::size_t kShownReply = 300;
// The screenshot request test: the check number XOR the hello's third number, divided by this,
// must be even.
constexpr std::uint32_t kRequestDivisor = 29;

std::string Hex(unsigned c) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("\\x") + digits[(c >> 4) & 15] + digits[c & 15];
}

// A message as one printable line: bytes outside 32..126 as \xNN, cut at limit characters.
std::string Printable(const std::string& message, std::size_t limit = 120) {
  std::string out;
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (out.size() >= limit) return out + "...";
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += Hex(c);
    }
  }
  return out;
}

bool ContainsSecretWord(const std::string& text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("pass") != std::string::npos || lower.find("cdkey") != std::string::npos;
}

// A query reply as the log shows it. The client never sends the value of a cvar named for a
// password or a cd key; a reply that carries one anyway (an older or altered client) keeps it out
// of the log, and registered names show their match and kind, never the password's digest.
std::string ShownReply(const std::string& reply) {
  std::string text = reply.substr(0, reply.find('\0'));
  if (text.empty()) return text;
  const char letter = text[0];
  if (letter == 'M' || letter == 'L') {
    const std::size_t eq = text.find(" = \"");
    if (eq != std::string::npos && ContainsSecretWord(text.substr(1, eq - 1)))
      text = text.substr(0, eq) + " = (hidden)";
  } else if (letter == 'Q' || letter == 'A') {
    // Entries are "\"...\" " or "[... = ...] "; one that names a secret is hidden.
    std::string out(1, letter);
    std::size_t i = 1;
    while (i < text.size()) {
      const char open = text[i];
      if (open != '"' && open != '[') {
        out += open;
        ++i;
        continue;
      }
      const char close = open == '"' ? '"' : ']';
      const std::size_t end = text.find(close, i + 1);
      if (end == std::string::npos) {
        out += text.substr(i);
        break;
      }
      const std::string entry = text.substr(i, end - i + 1);
      out += ContainsSecretWord(entry) ? std::string(1, open) + "(hidden)" + close : entry;
      i = end + 1;
    }
    text = out;
  } else if (letter == 'R') {
    // "\"match\" \"digest\" kind " per entry.
    std::string out = "R";
    std::size_t i = 1;
    while (i < text.size()) {
      const std::size_t m1 = text.find('"', i);
      const std::size_t m2 = m1 == std::string::npos ? m1 : text.find('"', m1 + 1);
      const std::size_t d1 = m2 == std::string::npos ? m2 : text.find('"', m2 + 1);
      const std::size_t d2 = d1 == std::string::npos ? d1 : text.find('"', d1 + 1);
      if (d2 == std::string::npos) break;
      const std::size_t next = text.find('"', d2 + 1);
      const std::string kind = text.substr(d2 + 1, (next == std::string::npos ? text.size() : next) - d2 - 1);
      out += text.substr(m1, m2 - m1 + 1) + " (digest)" + kind;
      i = next == std::string::npos ? text.size() : next;
    }
    text = out;
  }
  return Printable(text, kShownReply);
}

// A guid as the client sends it: letters and digits only, at most 64 of them; empty otherwise.
std::string GuidOf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\0' || c == ' ') break;
    if (!std::isalnum(static_cast<unsigned char>(c)) || out.size() >= 64) return std::string();
    out += c;
  }
  return out;
}

// "<letter><name> = \"<value>\"" of an 'M' or 'L' reply: false when it is not of that form.
bool ReplyValue(const std::string& reply, std::string& name, std::string& value) {
  const std::string text = reply.substr(0, reply.find('\0'));
  const std::size_t eq = text.find(" = \"");
  if (text.size() < 2 || eq == std::string::npos || text.back() != '"' || text.size() < eq + 5) return false;
  name = text.substr(1, eq - 1);
  value = text.substr(eq + 4, text.size() - eq - 5);
  return true;
}

std::string Lower(const std::string& text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The rule set's lines as the client reads them, so that a value the player's client reports can
// be judged here: "<n> <cvar> in|out <a> [<b>]" and "<n> <cvar> include|exclude <text>".
std::vector<ServerRule> ParseRules(const std::string& message) {
  std::vector<ServerRule> rules;
  std::istringstream lines(message.empty() || message[0] != 'K' ? message : message.substr(1));
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = [&] {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string word; in >> std::quoted(word);) words.push_back(word);
      return words;
    }();
    if (w.size() < 4) continue;
    ServerRule r;
    r.name = w[1];
    const std::string kind = Lower(w[2]);
    r.kind = kind == "include" ? 21 : kind == "exclude" ? 22 : kind == "in" ? 1 : kind == "out" ? 2 : 0;
    if (r.kind == 0) continue;
    if (r.kind >= 21) {
      r.text = w[3];
    } else {
      r.low = std::strtod(w[3].c_str(), nullptr);
      r.high = w.size() > 4 ? std::strtod(w[4].c_str(), nullptr) : 0;
      if (r.low > r.high) std::swap(r.low, r.high);
    }
    r.line = line.substr(0, line.find_last_not_of(" \t\r") + 1);
    rules.push_back(r);
  }
  return rules;
}

bool BreaksRule(const ServerRule& r, const std::string& rawValue) {
  std::string value = rawValue;
  if (!value.empty() && value.back() == '"') value.pop_back();
  if (!value.empty() && value[0] == '"') value.erase(0, 1);
  if (r.kind >= 21) {
    std::string upper;
    for (const char c : value) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool holds = upper.find(r.text) != std::string::npos;
    return r.kind == 21 ? !holds : holds;
  }
  const double v = std::strtod(value.c_str(), nullptr);
  const bool inside = v >= r.low - 0.000001 && v <= r.high + 0.000001;
  return r.kind == 1 ? !inside : inside;
}

namespace {

// An upload's name as a file of the uploads folder: its last path part, plain characters only.
std::string SafeName(const std::string& name, char tag) {
  const std::size_t cut = name.find_last_of("\\/:");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string out;
  for (const char c : base.substr(0, 100))
    out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
  if (out.empty() || out[0] == '.') out = "upload" + out;
  return std::string(1, tag) + "-" + out;
}

// Writes data as a new file of folder named name, or, when that exists, name-2, name-3, ... (before
// the extension): players' uploads of the same name never overwrite each other or an earlier
// run's. The file's name, or empty when it cannot be written.
std::string SaveUpload(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& data) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 1; n <= 1000; ++n) {
    const std::string file = n == 1 ? name : stem + "-" + std::to_string(n) + extension;
    std::FILE* out = std::fopen((folder + "/" + file).c_str(), "wbx");  // never an existing file
    if (out == nullptr) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (std::fclose(out) != 0 || !written) {
      std::remove((folder + "/" + file).c_str());
      return std::string();
    }
    return file;
  }
  return std::string();
}

}  // namespace

PictureSize EffectiveSize(long width, long height, long rate) {
  // The client shrinks a server's request by 15/16 steps until its sampled pixels fit its
  // budget, then takes whole groups of four pixels each way.
  const long rate2 = rate * rate;
  while (width * height / rate2 > kClientPixelBudget) {
    width = width * 15 / 16;
    height = height * 15 / 16;
  }
  return PictureSize{width - width % 4, height - height % 4};
}

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool Number(const std::string& text, long low, long high, long& out) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

std::string Key(std::size_t relay, std::uint8_t slot) {
  return "r" + std::to_string(relay) + "/" + std::to_string(slot);
}

// The query letters of the console's words.
struct QueryForm {
  const char* word;
  char letter;
  bool takesText;
  const char* what;
};
constexpr QueryForm kQueries[] = {
    {"value", 'A', true, "cvar value"},        {"report", 'B', true, "cvar value and reports"},
    {"binds", 'E', true, "key bindings"},      {"cvars", 'F', true, "cvar search"},
    {"user", 'G', false, "user cvars"},        {"changed", 'H', false, "changed cvars"},
    {"names", 'I', false, "registered names"},
};

}  // namespace

struct AntiCheatServer::Session {
  Session(UploadPool& pool, std::string journal) : intake(pool, std::move(journal)) {}
  std::string key;
  std::string label;  // "slot 3 127.0.0.1:27005"
  long id = 0;        // the relayed player's slot, or the direct peer's number
  RelayPlayer player;
  sockaddr_in replyTo{};  // the relay, or the direct peer
  bool relayed = false;
  qv::sim::SimServer server;
  std::int64_t lastHeard = 0;
  std::int64_t authorizedAt = -1;
  std::size_t scheduled = 0;  // schedule lines run so far
  long requests = 0;          // screenshot requests sent
  bool greeted = false;
  bool returning = false;  // greeted under the token the client held from an earlier session
  std::int64_t lastRules = -1;
  UploadIntake intake;
  // Who the player is, as its frames say: the guid of its key reply or announcement, the name of
  // a reply for the "name" cvar; shown printable.
  std::string guid;
  std::string name;
  std::vector<std::string> breaches;  // the rules its reported values broke, newest last
  long uploadsSaved = 0;
  long uploadsFailed = 0;                          // digest mismatches and pictures that do not decode
  std::map<long, std::string> requestTexts;        // the screenshot requests' log texts, by number
  std::set<std::pair<char, std::int32_t>> served;  // containers sent: kind and version
  // The container sent last, while its resends may be asked for.
  struct Transfer {
    char kind = 0;  // 'A' or 'C', the letter of the client's resend requests
    std::string name;
    std::shared_ptr<const std::string> bytes;
    std::int64_t lastSent = 0;
    int resends = 0;
  } transfer;
};

bool ParseScheduleLine(const std::string& line, ScheduledCommand& out, std::string& why) {
  const std::vector<std::string> w = Words(line);
  long seconds = 0;
  if (w.size() < 4 || w[0] != "after" || !Number(w[1], 0, 86400, seconds) || w[2] != "s") {
    why = "not of the form \"after <seconds> s <command>\"";
    return false;
  }
  if (w[3] != "query" && w[3] != "screenshot") {
    why = "only query and screenshot can be scheduled";
    return false;
  }
  out.delayMs = seconds * 1000;
  out.command.clear();
  for (std::size_t i = 3; i < w.size(); ++i) out.command += (i > 3 ? " " : "") + w[i];
  return true;
}

AntiCheatServer::AntiCheatServer(ServerSettings settings, Sender send, Logger log)
    : settings_(std::move(settings)),
      send_(std::move(send)),
      log_(std::move(log)),
      refusals_(log_, settings_.refusalLines, 10000),
      random_(settings_.seed),
      shelf_(settings_.containers, kLargestContainer),
      page_(settings_.uploads) {
  uploadPool_.limit = settings_.uploadBytes;
  rules_ = ParseRules(settings_.rules);
  qv::sim::SimServer probe;
  helloFrameBytes_ = 10 + probe.HelloMessage(settings_.hello).size();
  KeptUploads();
}

// The journal folder, and what an earlier run of this uploads folder left open in it: each upload
// is taken up when the same session's client sends its next chunk (asked to send the rest again
// from the first chunk missing), or reported incomplete when none comes.
void AntiCheatServer::KeptUploads() {
  if (settings_.uploads.empty()) return;
  const std::string folder = settings_.uploads + "/open";
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    log_("the folder " + folder + " cannot be made: uploads in progress are not kept across a restart");
    return;
  }
  journal_ = folder;
  for (const std::string& file : JournalFiles(folder)) {
    JournalUpload kept;
    std::string why;
    const std::string name = file.substr(folder.size() + 1);
    if (!JournalRead(file, kept, why)) {
      log_("kept upload " + Printable(name, 160) + " " + why + "; removed");
      JournalRemove(file);
      continue;
    }
    std::uint64_t held = 0;
    for (const auto& entry : kept.chunks) held += entry.second.size();
    const std::string text = "upload " + std::string(1, kept.tag) + "-" + kept.name + " kept as " +
                             Printable(name, 160) + " with " + std::to_string(held) + " of " +
                             std::to_string(kept.size) + " bytes";
    log_(text + ": it was open when qvserver last stopped; taken up again if its client sends more of it");
    kept_[file] = KeptUpload{text, "qvserver stopped during it", -1};
  }
}

void AntiCheatServer::ForgetKept(std::int64_t nowMs) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    KeptUpload& kept = it->second;
    if (kept.since < 0) kept.since = nowMs;
    if (nowMs - kept.since < kUploadQuietMs) {
      ++it;
      continue;
    }
    log_(kept.text + " incomplete: " + kept.left + " and its client sent no more of it within " +
         std::to_string(kUploadQuietMs / 1000) + " s; it cannot be resumed, not saved");
    JournalRemove(it->first);
    it = kept_.erase(it);
  }
}

std::unique_ptr<AntiCheatServer::Session> AntiCheatServer::NewSession(const std::string& key,
                                                                      const std::string& label) {
  auto s = std::make_unique<Session>(uploadPool_,
                                     journal_.empty() ? std::string() : JournalPrefix(journal_, key + " " + label));
  s->server.assembleUploads = false;  // the intake takes them, bounded
  s->key = key;
  s->label = label;
  // A session of a player whose uploads an earlier run kept numbers its requests after theirs.
  s->requests = s->intake.HighestJournalRequest();
  return s;
}

// A message framed for the session's client: under the token once it acknowledged a hello, or
// the token it holds when it was greeted as a returning client, plain before.
std::string AntiCheatServer::ToClient(const Session& s, const std::string& message) const {
  if (s.server.Authorized() || !s.returning) return s.server.Frame(message);
  const std::uint32_t* n = settings_.hello.numbers;
  return qv::sim::SimServer::AuthorizedFrame(message, qv::sim::SimServer::DeriveToken(n[0], n[1], n[2], n[3]));
}

AntiCheatServer::~AntiCheatServer() = default;

void AntiCheatServer::Datagram(const sockaddr_in& from, const std::uint8_t* bytes, std::size_t length,
                               std::int64_t nowMs) {
  now_ = nowMs;
  for (std::size_t r = 0; r < settings_.relays.size(); ++r) {
    const sockaddr_in& relay = settings_.relays[r];
    // A relay speaks relay datagrams only, even where direct peers are heard: it is never a
    // peer of its own, which would be answered without the player's tag.
    if (relay.sin_addr.s_addr == from.sin_addr.s_addr && relay.sin_port == from.sin_port)
      return Relayed(from, r, bytes, length, nowMs);
  }
  if (settings_.direct) return Direct(from, bytes, length, nowMs);
  ++counts_.notRelay;
  Refuse("refused " + std::to_string(length) + " bytes from " + PeerText(from) + ": not a relay");
}

void AntiCheatServer::Relayed(const sockaddr_in& from, std::size_t relay, const std::uint8_t* bytes, std::size_t length,
                              std::int64_t nowMs) {
  RelayDatagram d;
  const RelayRefusal refusal = ParseRelayDatagram(bytes, length, d);
  if (refusal != RelayRefusal::kNone) {
    ++counts_.relay[static_cast<int>(refusal)];
    Refuse("refused " + std::to_string(length) + " bytes from relay " + PeerText(from) + ": " +
           RelayRefusalText(refusal));
    return;
  }
  const std::string key = Key(relay, d.player.slot);
  if (d.kind == 'F' && !Shaped(RelayPlayerText(d.player), d.payload, d.payloadLength)) return;
  auto found = sessions_.find(key);
  if (d.kind == 'L') {
    if (found == sessions_.end() || found->second->player != d.player) {
      Refuse(RelayPlayerText(d.player) + " left; no session held");
      return;
    }
    return End(key, "left");
  }
  // The relay says it holds the player: a session it already has goes on unchanged (nothing
  // heard from the player itself), a missing one (qvserver restarted) opens at once.
  if (d.kind == 'P' && found != sessions_.end() && found->second->player == d.player) return;
  // A join, or a frame from another player than the slot's session: the slot starts afresh.
  if (found != sessions_.end() && (d.kind == 'J' || found->second->player != d.player)) {
    End(key, d.kind == 'J' ? "replaced by a new join" : "replaced by " + RelayPlayerText(d.player),
        d.kind == 'J' && found->second->player == d.player);
    found = sessions_.end();
  }
  if (found == sessions_.end()) {
    auto s = NewSession(key, RelayPlayerText(d.player));
    s->player = d.player;
    s->id = d.player.slot;
    s->replyTo = from;
    s->relayed = true;
    s->lastHeard = nowMs;
    ++counts_.sessions;
    log_(s->label + (d.kind == 'J' ? " joined" : d.kind == 'P' ? " held by the relay" : " opened without a join"));
    found = sessions_.emplace(key, std::move(s)).first;
  }
  Session& s = *found->second;
  s.lastHeard = nowMs;
  if (d.kind == 'F') Frame(s, d.payload, d.payloadLength, nowMs);
}

void AntiCheatServer::Direct(const sockaddr_in& from, const std::uint8_t* bytes, std::size_t length,
                             std::int64_t nowMs) {
  const std::string key = PeerText(from);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) {
    // Only a datagram of a frame's shape opens a session.
    if (!Shaped(PeerText(from), bytes, length)) return;
    long direct = 0;
    std::vector<bool> used(static_cast<std::size_t>(settings_.maxSessions), false);
    for (const auto& entry : sessions_) {
      if (entry.second->relayed) continue;
      ++direct;
      if (entry.second->id < settings_.maxSessions) used[static_cast<std::size_t>(entry.second->id)] = true;
    }
    if (direct >= settings_.maxSessions) {
      ++counts_.full;
      Refuse("refused a new session from " + key + ": " + std::to_string(settings_.maxSessions) + " sessions held");
      return;
    }
    const long id = std::find(used.begin(), used.end(), false) - used.begin();
    auto s = NewSession(key, "slot " + std::to_string(id) + " " + key);
    s->id = id;
    s->replyTo = from;
    s->lastHeard = nowMs;
    ++counts_.sessions;
    log_(s->label + " opened");
    found = sessions_.emplace(key, std::move(s)).first;
  }
  found->second->lastHeard = nowMs;
  Frame(*found->second, bytes, length, nowMs);
}

// A frame is "QV_P" and a key, or "QV_E" with its check and length, and the length must be the
// frame's own; anything else never reaches a session.
bool AntiCheatServer::Shaped(const std::string& from, const std::uint8_t* b, std::size_t length) {
  if (length > kLongestFrame) {
    ++counts_.oversized;
    Refuse("refused " + std::to_string(length) + " bytes from " + from + ": oversized");
    return false;
  }
  const bool plain = length >= 8 && std::memcmp(b, "QV_P", 4) == 0;
  const bool authorized =
      length >= 10 && std::memcmp(b, "QV_E", 4) == 0 && (static_cast<std::size_t>(b[8]) << 8 | b[9]) + 10 == length;
  if (!plain && !authorized) {
    ++counts_.malformed;
    Refuse("refused " + std::to_string(length) + " bytes from " + from + ": not a frame");
    return false;
  }
  return true;
}

void AntiCheatServer::Frame(Session& s, const std::uint8_t* bytes, std::size_t length, std::int64_t nowMs) {
  if (!Shaped(s.label, bytes, length)) return;
  // A hello is the first answer: the frame that brings it must be worth a tenth of it.
  if (!s.greeted && length * 10 < helloFrameBytes_) {
    ++counts_.tooShort;
    Refuse("refused " + std::to_string(length) + " bytes from " + s.label + ": too short to be greeted");
    return;
  }
  const bool wasAuthorized = s.server.Authorized();
  const bool wasGreeted = s.greeted;
  // An authorized frame opening a session comes from a client that holds this server's token
  // (its session ended while idle, or the server restarted): its check is tried under the token
  // of this server's hello, and it is greeted under that token, which it accepts and
  // acknowledges. Plain greeting is impossible: the session has not learned the client's key.
  const bool returning = !s.greeted && bytes[3] == 'E';
  std::string returningHello;
  if (returning) returningHello = s.server.HelloMessage(settings_.hello);
  s.server.Receive(bytes, length);
  if (s.server.received.empty()) {
    ++counts_.malformed;
    Refuse("refused " + std::to_string(length) + " bytes from " + s.label + ": not a frame");
    return;
  }
  const qv::sim::ReceivedMessage m = s.server.received.back();
  // A session keeps no log of every frame; what it learned stays in its state.
  s.server.received.clear();
  if (!m.checkOk) {
    ++counts_.badCheck;
    Refuse("refused a QV_E frame from " + s.label + ": its check does not match");
    return;
  }
  ++counts_.frames;
  // A query reply is logged once, as a reply, with what it must not show hidden.
  const bool reply = !m.message.empty() && m.message[0] != '\0' && std::strchr("MLAQR", m.message[0]) != nullptr;
  // An upload's announcement and pieces are logged as the upload's begun and finished lines.
  const bool upload = !m.message.empty() && (m.message[0] == 'G' || m.message[0] == 'H');
  if (!reply && !upload) log_("from " + s.label + " QV_" + m.kind + " '" + Printable(m.message) + "'");
  // The guid: the key reply's ("J", the key's four bytes, the guid) or the announcement's ("BM ").
  std::string guid;
  if (m.message.size() > 5 && m.message[0] == 'J') guid = GuidOf(m.message.substr(5));
  if (m.message.rfind("BM ", 0) == 0) guid = GuidOf(m.message.substr(3));
  if (!guid.empty() && guid != s.guid) {
    s.guid = guid;
    s.intake.SetOwner(guid);
    log_(s.label + " is " + Who(s));
  }

  if (!s.greeted) {
    s.greeted = true;
    s.returning = returning;
    const std::uint32_t* n = settings_.hello.numbers;
    Deliver(s, returning ? qv::sim::SimServer::AuthorizedFrame(returningHello,
                                                               qv::sim::SimServer::DeriveToken(n[0], n[1], n[2], n[3]))
                         : s.server.Frame(s.server.HelloMessage(settings_.hello)));
    log_("to " + s.label + " hello" + (returning ? " under the token it holds" : "") + ": build " +
         std::to_string(settings_.hello.build) + ", client " + std::to_string(settings_.hello.requiredClient) +
         ", agent " + std::to_string(settings_.hello.requiredAgent));
  }
  if (!wasAuthorized && s.server.Authorized()) {
    s.authorizedAt = nowMs;
    s.scheduled = 0;
    log_(s.label + " authorized");
    if (!settings_.rules.empty()) {
      s.lastRules = nowMs;
      Deliver(s, s.server.Frame(settings_.rules));
      log_("to " + s.label + " rule set, " + std::to_string(settings_.rules.size()) + " bytes");
    }
  } else if (m.message.rfind("BC", 0) == 0 && !settings_.rules.empty()) {
    // The client asks again while its rule set is incomplete; only an authorized one, at a pace.
    if (!s.server.Authorized()) {
      Refuse("refused a rule request from " + s.label + ": not authorized");
    } else if (s.lastRules >= 0 && nowMs - s.lastRules < kRulesSpacingMs) {
      Refuse("refused a rule request from " + s.label + ": the rule set went less than " +
             std::to_string(kRulesSpacingMs) + " ms ago");
    } else {
      s.lastRules = nowMs;
      Deliver(s, s.server.Frame(settings_.rules));
      log_("to " + s.label + " rule set again, as asked, " + std::to_string(settings_.rules.size()) + " bytes");
    }
  }
  if (reply) Reply(s, m.message);
  if (upload) Upload(s, m.message, nowMs);
  Containers(s, wasGreeted, nowMs);
  Resends(s, nowMs);
  DeliverOutbox(s);
}

void AntiCheatServer::Reply(Session& s, const std::string& message) {
  ++counts_.replies;
  log_("reply from " + s.label + ": " + ShownReply(message));
  std::string cvar, value;
  if ((message[0] != 'M' && message[0] != 'L') || !ReplyValue(message, cvar, value) || ContainsSecretWord(cvar)) return;
  if (Lower(cvar) == "name" && Printable(value, 64) != s.name) {
    s.name = Printable(value, 64);
    log_(s.label + " is " + Who(s));
  }
  // A value the client reports (after a broken rule's notice, or asked) is judged by the rules.
  for (const ServerRule& r : rules_) {
    if (Lower(r.name) != Lower(cvar) || !BreaksRule(r, value)) continue;
    const std::string breach = Printable(r.line, 120) + ": \"" + Printable(value, 60) + "\"";
    s.breaches.push_back(breach);
    if (s.breaches.size() > kHeldBreaches) s.breaches.erase(s.breaches.begin());
    log_(s.label + " broke rule " + breach);
  }
}

std::string AntiCheatServer::Who(const Session& s) const {
  return "player \"" + (s.name.empty() ? std::string("?") : s.name) + "\" guid " +
         (s.guid.empty() ? std::string("?") : s.guid);
}

void AntiCheatServer::Deliver(Session& s, const std::string& frame) {
  if (!s.relayed) {
    ++counts_.answers;
    send_(s.replyTo, frame);
    return;
  }
  std::string datagram;
  if (!BuildRelayDatagram('F', s.player, frame, datagram)) {
    ++counts_.unsent;
    log_("to " + s.label + " a packet of " + std::to_string(frame.size()) +
         " bytes does not fit a relay datagram; not sent");
    return;
  }
  ++counts_.answers;
  send_(s.replyTo, datagram);
}

void AntiCheatServer::DeliverOutbox(Session& s) {
  for (const std::string& message : s.server.TakeOutbox()) Deliver(s, s.server.Frame(message));
}

void AntiCheatServer::Upload(Session& s, const std::string& message, std::int64_t nowMs) {
  std::string why;
  if (message[0] == 'G') {
    UploadStart start;
    if (!s.intake.Announce(message, nowMs, why, &start)) {
      ++counts_.uploadsRefused;
      Refuse("upload refused from " + s.label + ": " + Printable(why));
      return;
    }
    log_("upload " + SafeName(start.name, start.tag) + " from " + s.label +
         (start.restarted ? " restarted: " : " begun: ") + std::to_string(start.size) + " bytes, digest " +
         start.digest);
    // A kept upload of the same tag is over: its file now holds the new one.
    const auto kept = kept_.find(s.intake.JournalFileOf(start.tag));
    if (kept != kept_.end()) {
      log_(kept->second.text + " incomplete: " + kept->second.left +
           " and its client began another upload of its tag; "
           "not saved");
      kept_.erase(kept);
    }
    return;
  }
  FinishedUpload u;
  bool done = false;
  ChunkNeeds needs;
  if (!s.intake.Chunk(message, nowMs, u, done, why, &needs)) {
    ++counts_.uploadsRefused;
    Refuse("upload refused from " + s.label + ": " + Printable(why));
    return;
  }
  const std::string shown = needs.label.empty() ? std::string() : SafeName(needs.label.substr(2), needs.tag);
  if (needs.resumed) {
    kept_.erase(s.intake.JournalFileOf(needs.tag));
    s.requests = std::max(s.requests, needs.request);
    log_("upload " + shown + " from " + s.label + " resumed: qvserver had kept " + std::to_string(needs.held) + " of " +
         std::to_string(needs.size) + " bytes of it");
    // A session opened by a returning client learns its guid only from what the journal kept.
    if (s.guid.empty() && !needs.guid.empty()) {
      s.guid = needs.guid;
      log_(s.label + " is " + Who(s) + ", as its kept upload says");
    }
  }
  if (needs.ask) {
    // The restart packet: the client sends the upload again from that chunk on.
    Deliver(s, ToClient(s, qv::sim::SimServer::RestartMessage(needs.tag, needs.from)));
    log_("upload " + shown + " from " + s.label + ": chunk " + std::to_string(needs.from) + " missing when chunk " +
         std::to_string(needs.after) + " came; asked for it again and what follows (restart " +
         std::to_string(needs.asked) + " of " + std::to_string(UploadIntake::kMostRestarts) + ")");
  }
  if (needs.gaveUp)
    log_("upload " + shown + " from " + s.label + ": chunk " + std::to_string(needs.from) + " still missing after " +
         std::to_string(needs.asked) + " restarts, as many as the client takes; it completes only if the chunk comes");
  if (done) Finished(s, u);
}

// A finished upload: its digest and picture checked, saved (as its request's PNG) only when both
// hold, under a name of the date, the session's slot and the player, never over another file. It
// has been dealt with once and for all: the session keeps nothing of it but its row of the page.
void AntiCheatServer::Finished(Session& s, const FinishedUpload& u) {
  ++counts_.uploads;
  const std::string shown = SafeName(u.name, u.tag);
  std::string line = "upload " + shown + " from " + s.label + ": " + std::to_string(u.data.size()) + " bytes, digest ";
  if (!u.digestMatches) {
    ++s.uploadsFailed;
    Evidence(s, u, "", "digest mismatch; dropped", false);
    log_(line + "mismatch; dropped");
    return;
  }
  s.intake.Answered(u.request);
  line += u.digest + " matches";
  const PngCheck png = CheckPng(reinterpret_cast<const std::uint8_t*>(u.data.data()), u.data.size());
  if (!png.ok) {
    ++s.uploadsFailed;
    Evidence(s, u, "", "digest matches; not a decodable PNG (" + Printable(png.problem, 80) + "); not saved", false);
    log_(line + "; not a decodable PNG (" + Printable(png.problem, 80) + "); not saved");
    return;
  }
  ++s.uploadsSaved;
  line += "; PNG " + std::to_string(png.width) + "x" + std::to_string(png.height);
  const std::string check =
      "digest " + u.digest + " matches; PNG " + std::to_string(png.width) + "x" + std::to_string(png.height);
  if (settings_.uploads.empty()) {
    log_(line);
    return;
  }
  // Who took it, as far as the file name can say: the name, else the guid's start.
  std::string who;
  for (const char c : s.name.empty() ? s.guid.substr(0, 8) : s.name)
    if (std::isalnum(static_cast<unsigned char>(c)) && who.size() < 24) who += c;
  if (who.empty()) who = "unknown";
  const std::vector<std::uint8_t> data(u.data.begin(), u.data.end());
  const std::string file =
      SaveUpload(settings_.uploads, FileTimeText() + "-s" + std::to_string(s.id) + "-" + who + "-" + shown, data);
  line += file.empty() ? "; cannot be saved" : "; saved as " + file;
  // The page first: a reader of the log finds the upload on it.
  Evidence(s, u, file, file.empty() ? check + "; cannot be saved" : check, !file.empty());
  log_(line);
}

void AntiCheatServer::Evidence(const Session& s, const FinishedUpload& u, const std::string& file,
                               const std::string& check, bool ok) {
  EvidenceRow row;
  row.time = UtcTimeText();
  row.file = file;
  row.player = s.name.empty() ? "?" : s.name;
  row.guid = s.guid.empty() ? "?" : s.guid;
  row.session = s.label;
  row.upload = SafeName(u.name, u.tag);
  const auto request = s.requestTexts.find(u.request);
  row.request = request == s.requestTexts.end() ? "request " + std::to_string(u.request) : request->second;
  row.check = check;
  row.ok = ok;
  row.breaches = s.breaches;
  if (!page_.Add(std::move(row))) log_("the page " + page_.Folder() + "/index.html cannot be written");
}

// The announcement (when asked) and the chunks from first on of the session's transfer.
void AntiCheatServer::SendChunks(Session& s, std::size_t first, bool announce, std::int64_t nowMs) {
  const std::string& bytes = *s.transfer.bytes;
  if (announce) Deliver(s, s.server.Frame(qv::sim::SimServer::AnnounceMessage(s.transfer.name, bytes)));
  for (std::size_t n = first; n * kChunk < bytes.size(); ++n)
    Deliver(s, s.server.Frame(qv::sim::SimServer::ChunkMessage(static_cast<std::uint32_t>(n), bytes)));
  s.transfer.lastSent = nowMs;
}

// The client's requests for an agent ('E') or client ('F') container: served from the containers
// folder under the container's own name when the request answers this session's hello (it came
// after the hello, for the version the hello requires), and once per version.
void AntiCheatServer::Containers(Session& s, bool answersHello, std::int64_t nowMs) {
  std::vector<std::pair<char, std::int32_t>> requests;
  requests.swap(s.server.containerRequests);
  for (const auto& [letter, version] : requests) {
    const char kind = letter == 'E' ? 'A' : 'C';
    const std::string name = qv::sim::ContainerName(kind, version);
    const std::int32_t required = letter == 'E' ? settings_.hello.requiredAgent : settings_.hello.requiredClient;
    std::string why;
    std::shared_ptr<const std::string> bytes;
    if (!answersHello) {
      why = "it was not sent a hello before";
    } else if (version != required) {
      why = std::string("the hello requires ") + (letter == 'E' ? "agent " : "client ") + std::to_string(required);
    } else if (s.served.count({kind, version}) != 0) {
      why = "sent once in this session already";
    } else if (settings_.containers.empty() || version < 0 || !(bytes = shelf_.Take(name))) {
      why = "none in the folder";
    }
    if (!why.empty()) {
      ++counts_.containersRefused;
      Refuse(s.label + " asked for " + name + ": not served, " + why);
      continue;
    }
    s.served.insert({kind, version});
    s.transfer = Session::Transfer{};
    s.transfer.kind = kind;
    s.transfer.name = name;
    s.transfer.bytes = bytes;
    SendChunks(s, 0, true, nowMs);
    log_("to " + s.label + " container " + name + ", " + std::to_string(bytes->size()) + " bytes");
  }
}

// "OUPD", the kind letter of the client's last transfer, then "-1" (the file from its
// announcement) or the first chunk it lacks (the chunks from there on, as it takes them only in
// order).
void AntiCheatServer::Resends(Session& s, std::int64_t nowMs) {
  std::vector<std::string> requests;
  requests.swap(s.server.resendRequests);
  for (const std::string& text : requests) {
    Session::Transfer& t = s.transfer;
    const std::string number = text.size() > 5 ? text.substr(5) : "";
    long first = -1;
    std::string why;
    if (t.bytes == nullptr || text.size() < 5 || text[4] != t.kind) {
      why = "no such transfer was sent to it";
    } else if (nowMs - t.lastSent < kResendSpacingMs) {
      why = "the transfer went less than " + std::to_string(kResendSpacingMs) + " ms ago";
    } else if (t.resends >= kMostResends) {
      why = "resent " + std::to_string(kMostResends) + " times already";
    } else if (number != "-1" && (!Number(number, 0, 32767, first) || std::size_t(first) * kChunk >= t.bytes->size())) {
      why = "not a chunk of " + t.name;
    }
    if (!why.empty()) {
      ++counts_.resendsRefused;
      Refuse(s.label + " asked for a resend (" + Printable(text, 40) + "): not served, " + why);
      continue;
    }
    ++t.resends;
    const std::size_t from = first < 0 ? 0 : static_cast<std::size_t>(first);
    SendChunks(s, from, first < 0, nowMs);
    log_("to " + s.label + " " + t.name + " again, as asked" +
         (first < 0 ? ", from its announcement" : ", from chunk " + std::to_string(first)));
  }
}

void AntiCheatServer::End(const std::string& key, const std::string& why, bool keepUploads) {
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return;
  UploadIntake& intake = found->second->intake;
  for (const OpenUpload& u : intake.Open()) {
    const std::string text = "upload " + u.label + " from " + found->second->label;
    const std::string held = std::to_string(u.arrived) + " of " + std::to_string(u.size) + " bytes";
    if (keepUploads && !journal_.empty()) {
      // The same player joined again: its client may still be sending this upload.
      log_(text + " kept with " + held + ": the session ended; taken up again if its client sends more of it");
      kept_[intake.JournalFileOf(u.label[0])] = KeptUpload{text + " kept with " + held, "its session ended", now_};
    } else {
      log_(text + " abandoned: the session ended with " + held);
    }
  }
  // (the intake, ending with the session, gives back what it held; the journal's files go only
  // when the uploads are abandoned)
  if (!keepUploads || journal_.empty()) intake.Abandon();
  log_(found->second->label + " " + why + "; session ended");
  sessions_.erase(found);
}

void AntiCheatServer::Tick(std::int64_t nowMs) {
  now_ = nowMs;
  refusals_.Roll(nowMs);
  std::vector<std::string> idle;
  for (auto& entry : sessions_) {
    Session& s = *entry.second;
    if (settings_.idleSeconds > 0 && nowMs - s.lastHeard >= settings_.idleSeconds * 1000) {
      idle.push_back(entry.first);
      continue;
    }
    for (const OpenUpload& u : s.intake.DropQuiet(nowMs, kUploadQuietMs))
      log_("upload " + u.label + " from " + s.label + " incomplete: no chunk for " +
           std::to_string(kUploadQuietMs / 1000) + " s with " + std::to_string(u.arrived) + " of " +
           std::to_string(u.size) + " bytes, chunk " + std::to_string(u.firstMissing) +
           " the first missing; dropped, not saved");
    if (s.transfer.bytes != nullptr && nowMs - s.transfer.lastSent >= kTransferHoldMs) s.transfer.bytes.reset();
    for (; s.authorizedAt >= 0 && s.scheduled < settings_.schedule.size() &&
           nowMs - s.authorizedAt >= settings_.schedule[s.scheduled].delayMs;
         ++s.scheduled) {
      std::string why;
      if (!Run(s, Words(settings_.schedule[s.scheduled].command), 0, why)) log_("schedule for " + s.label + ": " + why);
    }
  }
  for (const std::string& key : idle) End(key, "idle for " + std::to_string(settings_.idleSeconds) + " s");
  ForgetKept(nowMs);
}

void AntiCheatServer::Reload(const std::string& rules, const std::vector<ScheduledCommand>& schedule,
                             std::int64_t nowMs) {
  settings_.rules = rules;
  rules_ = ParseRules(rules);
  settings_.schedule = schedule;
  for (auto& entry : sessions_) {
    Session& s = *entry.second;
    s.scheduled = 0;
    while (s.authorizedAt >= 0 && s.scheduled < schedule.size() &&
           nowMs - s.authorizedAt >= schedule[s.scheduled].delayMs)
      ++s.scheduled;
  }
  log_("reloaded: rule set " + (rules.empty() ? std::string("none") : std::to_string(rules.size()) + " bytes") + ", " +
       std::to_string(schedule.size()) + " schedule lines");
}

std::vector<AntiCheatServer::Session*> AntiCheatServer::Targets(const std::string& target) {
  std::vector<Session*> out;
  long id = -1;
  if (target != "all" && !Number(target, 0, 1 << 20, id)) return out;
  for (auto& entry : sessions_)
    if (id < 0 || entry.second->id == id) out.push_back(entry.second.get());
  return out;
}

// words[first..]: "query <form> [text]" or "screenshot [window [w h [x y [rate]]]]".
bool AntiCheatServer::Run(Session& s, const std::vector<std::string>& words, std::size_t first, std::string& why) {
  if (words.size() <= first) {
    why = "no command";
    return false;
  }
  const std::string& verb = words[first];
  if (verb == "query") {
    const QueryForm* form = nullptr;
    for (const QueryForm& q : kQueries)
      if (words.size() > first + 1 && words[first + 1] == q.word) form = &q;
    if (form == nullptr) {
      why = "query value|report|binds|cvars NAME-OR-TEXT, or query user|changed|names";
      return false;
    }
    std::string text;
    for (std::size_t i = first + 2; i < words.size(); ++i) text += (i > first + 2 ? " " : "") + words[i];
    if (form->takesText && form->letter != 'E' && form->letter != 'F' && text.empty()) {
      why = std::string("query ") + form->word + " needs a cvar name";
      return false;
    }
    if (!form->takesText && !text.empty()) {
      why = std::string("query ") + form->word + " takes no text";
      return false;
    }
    text = text.substr(0, kLongestQueryText);
    std::string message = "B";
    message += form->letter;
    message += text;
    message += '\0';
    Deliver(s, s.server.Frame(message));
    log_("to " + s.label + " query " + form->word + (text.empty() ? "" : " " + Printable(text)));
    return true;
  }
  if (verb == "screenshot") {
    // Window in seconds, then width, height, x and y percent, sample rate.
    long v[6] = {0, 640, 480, 50, 50, 1};
    const long low[6] = {0, 10, 10, 0, 0, 1}, high[6] = {3600, 4096, 4096, 100, 100, 4};
    if (words.size() > first + 7) {
      why = "screenshot [WINDOW-SECONDS [WIDTH HEIGHT [X% Y% [RATE]]]]";
      return false;
    }
    for (std::size_t i = 0; first + 1 + i < words.size(); ++i) {
      if (!Number(words[first + 1 + i], low[i], high[i], v[i])) {
        why = "screenshot [WINDOW-SECONDS 0..3600 [WIDTH HEIGHT 10..4096 [X% Y% 0..100 [RATE 1..4]]]]";
        return false;
      }
    }
    // A check number that passes the client's request test under this session's numbers.
    std::uint32_t pass = static_cast<std::uint32_t>(random_());
    pass -= pass % (2 * kRequestDivisor);
    const std::uint32_t check = pass ^ settings_.hello.numbers[2];
    const long number = ++s.requests;
    s.intake.Requested(number);
    std::string message = "I" + std::to_string(v[0]) + " " + std::to_string(check) + " " + std::to_string(number);
    for (int i = 1; i < 6; ++i) message += " " + std::to_string(v[i]);
    Deliver(s, s.server.Frame(message));
    const PictureSize taken = EffectiveSize(v[1], v[2], v[5] == 3 ? 1 : v[5]);
    const std::string text = "screenshot request " + std::to_string(number) + ": " + std::to_string(v[1]) + "x" +
                             std::to_string(v[2]) + " at " + std::to_string(v[3]) + "%," + std::to_string(v[4]) +
                             "% rate " + std::to_string(v[5]) + " within " + std::to_string(v[0]) + " s, effective " +
                             std::to_string(taken.width) + "x" + std::to_string(taken.height) +
                             (v[5] == 3 ? " or larger (the client picks rate 1, 2 or 4)" : "");
    s.requestTexts[number] = text;
    while (s.requestTexts.size() > UploadIntake::kUnansweredRequests) s.requestTexts.erase(s.requestTexts.begin());
    log_("to " + s.label + " " + text);
    return true;
  }
  why = "unknown command " + Printable(verb, 40);
  return false;
}

AntiCheatServer::CommandResult AntiCheatServer::Command(const std::string& line, std::int64_t nowMs) {
  if (line.size() > kLongestLine) {
    log_("console: line too long");
    return CommandResult::kInvalid;
  }
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return CommandResult::kDone;
  if (w[0] == "quit") return CommandResult::kQuit;
  if (w[0] == "help") {
    log_(
        "console: sessions | query SLOT|all value|report NAME | query SLOT|all binds|cvars [TEXT] | "
        "query SLOT|all user|changed|names | screenshot SLOT|all [WINDOW [W H [X Y [RATE]]]] | quit");
    return CommandResult::kDone;
  }
  if (w[0] == "sessions") {
    log_("console: " + std::to_string(sessions_.size()) + " sessions");
    for (const auto& entry : sessions_) {
      const Session& s = *entry.second;
      std::string rules = rules_.empty() ? "no rules" : "no rule breach reported";
      if (!s.breaches.empty())
        rules = std::to_string(s.breaches.size()) + " rule breaches, the last " + s.breaches.back();
      log_("session " + s.label +
           (s.server.Authorized() ? " authorized"
            : s.greeted           ? " greeted"
                                  : " opened") +
           ", " + Who(s) + ", " + rules + ", uploads " + std::to_string(s.uploadsSaved) + " saved " +
           std::to_string(s.uploadsFailed) + " failed, heard " + std::to_string((nowMs - s.lastHeard) / 1000) +
           " s ago");
    }
    return CommandResult::kDone;
  }
  if ((w[0] == "query" || w[0] == "screenshot") && w.size() >= 2) {
    const std::vector<Session*> targets = Targets(w[1]);
    if (targets.empty()) {
      log_("console: no session " + Printable(w[1], 40));
      return CommandResult::kInvalid;
    }
    std::vector<std::string> rest = w;
    rest.erase(rest.begin() + 1);
    for (Session* s : targets) {
      std::string why;
      if (!Run(*s, rest, 0, why)) {
        log_("console: " + why);
        return CommandResult::kInvalid;
      }
    }
    return CommandResult::kDone;
  }
  log_("console: unknown command " + Printable(w[0], 40) + " (help lists them)");
  return CommandResult::kInvalid;
}

std::string AntiCheatServer::Stop(std::int64_t nowMs) {
  refusals_.Roll(nowMs, true);
  for (const auto& entry : sessions_)
    for (const OpenUpload& u : entry.second->intake.Open())
      log_("upload " + u.label + " from " + entry.second->label + " open at the stop with " +
           std::to_string(u.arrived) + " of " + std::to_string(u.size) + " bytes" +
           (journal_.empty() ? "; lost, no uploads folder keeps it" : "; kept in " + journal_ + " for the next start"));
  const ServerCounts& c = counts_;
  std::string relay;
  for (int r = 1; r < kRelayRefusals; ++r)
    relay += std::string(", ") + RelayRefusalText(static_cast<RelayRefusal>(r)) + " " + std::to_string(c.relay[r]);
  return "stopped: " + std::to_string(c.sessions) + " sessions, " + std::to_string(c.frames) + " frames, " +
         std::to_string(c.answers) + " answers, " + std::to_string(c.replies) + " replies, " +
         std::to_string(c.uploads) + " uploads; refused oversized " + std::to_string(c.oversized) + ", malformed " +
         std::to_string(c.malformed) + ", bad check " + std::to_string(c.badCheck) + ", sessions full " +
         std::to_string(c.full) + ", not a relay " + std::to_string(c.notRelay) + relay + "; unsent " +
         std::to_string(c.unsent) + "; too short to greet " + std::to_string(c.tooShort) + ", uploads refused " +
         std::to_string(c.uploadsRefused) + ", containers refused " + std::to_string(c.containersRefused) +
         ", resends refused " + std::to_string(c.resendsRefused);
}

}  // namespace qv::tools
