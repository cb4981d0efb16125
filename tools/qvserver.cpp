// qvserver: the reference anti-cheat server as a program. Its sessions and the protocol live in
// AntiCheatServer (anticheat_server.h); this file owns the command line and the config file, the
// UDP socket, the console on standard input and the clock.
//
//   qvserver [--config FILE] [--bind ADDRESS] [--port N] [--relay ADDRESS:PORT]... [--direct]
//            [--build N] [--client N] [--agent N] [--numbers A,B,C,D] [--rules FILE]
//            [--uploads DIR] [--containers DIR] [--schedule LINE]... [--schedule-file FILE]
//            [--max-sessions N] [--idle-seconds N] [--upload-bytes N] [--refusal-lines N]
//            [--seconds N]
//
// The config file holds the same settings as "key = value" lines (the option's name without its
// dashes, "direct = yes"; '#' at a line's start or after a blank starts a comment); an option
// given on the command line replaces the file's lines of that key. It binds 127.0.0.1:27961 by default and takes relay datagrams
// from 127.0.0.1:27960, the game server's port, unless --relay names others; --direct also takes
// frames sent straight from any peer. --port 0 takes a free port, shown in the first log line.
// The open uploads of all sessions together hold at most --upload-bytes (64 MiB by default).
// Every event is one line on standard output, but refusals only up to --refusal-lines per 10 s
// (20 by default; 0 logs every one), the rest summed up in one line; the last line, when it stops
// (SIGINT, SIGTERM, "quit" at the console, or after --seconds), sums up sessions, frames and
// refusals.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "anticheat_server.h"
#include "udp_endpoint.h"

namespace {

constexpr std::size_t kDatagram = 65536 + 16;
constexpr std::size_t kLongestConsoleLine = 1024;
constexpr std::size_t kLargestSettingFile = 1u << 20;

using Clock = std::chrono::steady_clock;
using Setting = std::pair<std::string, std::string>;

void Log(const std::string& line) { qv::tools::LogLine("qvserver", line); }

struct Options {
  std::string bind = "127.0.0.1";
  int port = 27961;
  std::string rulesFile;
  std::string scheduleFile;
  std::vector<std::string> relays;
  long seconds = 0;
  qv::tools::ServerSettings server;
};

bool Numbers(const std::string& text, std::uint32_t (&out)[4]) {
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    errno = 0;
    if (*p < '0' || *p > '9') return false;
    const unsigned long v = std::strtoul(p, &end, 10);
    if (errno != 0 || end == p || v > 0xFFFFFFFFul || *end != (i == 3 ? '\0' : ',')) return false;
    out[i] = static_cast<std::uint32_t>(v);
    p = end + 1;
  }
  return true;
}

bool Address(const std::string& text, sockaddr_in& out) {
  const std::size_t colon = text.rfind(':');
  long port = 0;
  if (colon == std::string::npos || !qv::tools::ParseBoundedNumber(text.c_str() + colon + 1, 1, 65535, port)) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && out.size() <= kLargestSettingFile;
}

// One setting into o; false when the key is unknown or the value is not one it takes.
bool Apply(const Setting& setting, Options& o) {
  const std::string& k = setting.first;
  const char* value = setting.second.c_str();
  qv::sim::SimServer::Hello& hello = o.server.hello;
  long v = 0;
  if (k == "bind") return o.bind = value, true;
  if (k == "rules") return o.rulesFile = value, true;
  if (k == "uploads") return o.server.uploads = value, true;
  if (k == "containers") return o.server.containers = value, true;
  if (k == "schedule-file") return o.scheduleFile = value, true;
  if (k == "relay") {
    sockaddr_in a{};
    if (!Address(setting.second, a)) return false;
    o.server.relays.push_back(a);
    return true;
  }
  if (k == "direct") {
    if (setting.second != "yes" && setting.second != "no") return false;
    o.server.direct = setting.second == "yes";
    return true;
  }
  if (k == "schedule") {
    qv::tools::ScheduledCommand c;
    std::string why;
    if (!qv::tools::ParseScheduleLine(setting.second, c, why)) {
      std::fprintf(stderr, "qvserver: schedule \"%s\": %s\n", value, why.c_str());
      return false;
    }
    o.server.schedule.push_back(c);
    return true;
  }
  if (k == "numbers") return Numbers(setting.second, hello.numbers);
  const bool number = qv::tools::ParseBoundedNumber(value, 0, 0x7FFFFFFF, v);
  if (!number) return false;
  if (k == "port" && v <= 65535) return o.port = static_cast<int>(v), true;
  if (k == "build") return hello.build = static_cast<std::int32_t>(v), true;
  if (k == "client") return hello.requiredClient = static_cast<std::int32_t>(v), true;
  if (k == "agent") return hello.requiredAgent = static_cast<std::int32_t>(v), true;
  if (k == "max-sessions" && v >= 1 && v <= 1024) return o.server.maxSessions = v, true;
  if (k == "idle-seconds" && v <= 31536000) return o.server.idleSeconds = v, true;
  if (k == "refusal-lines" && v <= 1000000) return o.server.refusalLines = v, true;
  if (k == "upload-bytes") return o.server.uploadBytes = static_cast<std::uint64_t>(v), true;
  if (k == "seconds" && v <= 31536000) return o.seconds = v, true;
  return false;
}

// "key = value" lines; blank lines and comments are skipped.
bool ReadConfig(const std::string& path, std::vector<Setting>& out) {
  std::string text;
  if (!ReadFile(path, text)) {
    std::fprintf(stderr, "qvserver: cannot read the config file %s\n", path.c_str());
    return false;
  }
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    const auto trim = [](std::string s) {
      const std::size_t b = s.find_first_not_of(" \t\r");
      const std::size_t e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    // A '#' at the start of a line, or after a blank, begins a comment.
    for (std::size_t hash = line.find('#'); hash != std::string::npos; hash = line.find('#', hash + 1)) {
      if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
        line.erase(hash);
        break;
      }
    }
    line = trim(line);
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "qvserver: %s:%zu: not a \"key = value\" line\n", path.c_str(), lineNumber);
      return false;
    }
    out.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qvserver [--config FILE] [--bind ADDRESS] [--port N] [--relay ADDRESS:PORT]... [--direct]\n"
               "                [--build N] [--client N] [--agent N] [--numbers A,B,C,D] [--rules FILE]\n"
               "                [--uploads DIR] [--containers DIR] [--schedule LINE]... [--schedule-file FILE]\n"
               "                [--max-sessions N] [--idle-seconds N] [--upload-bytes N] [--refusal-lines N]\n"
               "                [--seconds N]\n");
  return 2;
}

// Standard input as console lines, read without blocking the serving loop; a line above the
// bound is dropped whole.
class Console {
 public:
  bool Open() const { return open_; }
  // Reads what is there; complete lines go to lines.
  void Read(std::vector<std::string>& lines) {
    char chunk[4096];
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) open_ = false;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        if (!overlong_) lines.push_back(pending_);
        if (overlong_) Log("console: line above " + std::to_string(kLongestConsoleLine) + " characters dropped");
        pending_.clear();
        overlong_ = false;
      } else if (pending_.size() < kLongestConsoleLine) {
        pending_ += chunk[i];
      } else {
        overlong_ = true;
      }
    }
  }

 private:
  std::string pending_;
  bool overlong_ = false;
  bool open_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Setting> fromFile, fromLine;
  std::string configPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) return Usage();
    if (a == "--direct") {
      fromLine.emplace_back("direct", "yes");
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (a == "--config") {
      configPath = argv[++i];
      continue;
    }
    fromLine.emplace_back(a.substr(2), argv[++i]);
  }
  if (!configPath.empty() && !ReadConfig(configPath, fromFile)) return 2;
  // The command line's settings replace the file's of the same key.
  std::vector<Setting> settings;
  for (const Setting& s : fromFile) {
    bool replaced = false;
    for (const Setting& l : fromLine) replaced = replaced || l.first == s.first;
    if (!replaced) settings.push_back(s);
  }
  settings.insert(settings.end(), fromLine.begin(), fromLine.end());
  Options o;
  for (const Setting& s : settings) {
    if (!Apply(s, o)) {
      std::fprintf(stderr, "qvserver: bad setting %s = %s\n", s.first.c_str(), s.second.c_str());
      return Usage();
    }
  }
  if (o.server.relays.empty()) Apply({"relay", "127.0.0.1:27960"}, o);
  if (!o.rulesFile.empty()) {
    std::string& rules = o.server.rules;
    if (!ReadFile(o.rulesFile, rules)) {
      std::fprintf(stderr, "qvserver: cannot read the rules file %s\n", o.rulesFile.c_str());
      return 1;
    }
    if (rules.empty() || rules[0] != 'K') rules.insert(0, "K");
  }
  if (!o.scheduleFile.empty()) {
    std::string text;
    if (!ReadFile(o.scheduleFile, text)) {
      std::fprintf(stderr, "qvserver: cannot read the schedule file %s\n", o.scheduleFile.c_str());
      return 1;
    }
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      ++lineNumber;
      if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t\r")] == '#') continue;
      qv::tools::ScheduledCommand c;
      std::string why;
      if (!qv::tools::ParseScheduleLine(line, c, why)) {
        std::fprintf(stderr, "qvserver: %s:%zu: %s\n", o.scheduleFile.c_str(), lineNumber, why.c_str());
        return 2;
      }
      o.server.schedule.push_back(c);
    }
  }
  o.server.seed = static_cast<std::uint32_t>(Clock::now().time_since_epoch().count()) ^ static_cast<std::uint32_t>(getpid());

  qv::tools::UdpEndpoint endpoint("qvserver");
  if (const int status = endpoint.Open(o.bind, o.port); status != 0) return status;
  qv::tools::InstallStopSignals();

  std::string relays;
  for (const sockaddr_in& r : o.server.relays) relays += (relays.empty() ? "" : ", ") + qv::tools::PeerText(r);
  Log("listening on " + qv::tools::PeerText(endpoint.Here()) + ", relay " + relays +
      (o.server.direct ? ", direct frames taken" : "") + ", requiring client " +
      std::to_string(o.server.hello.requiredClient) + " and agent " + std::to_string(o.server.hello.requiredAgent));

  const Clock::time_point start = Clock::now();
  const auto nowMs = [&] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  qv::tools::AntiCheatServer server(
      o.server, [&](const sockaddr_in& to, const std::string& datagram) { endpoint.Send(to, datagram); }, &Log);
  Console console;
  std::vector<std::uint8_t> buffer(kDatagram);
  std::vector<std::string> lines;
  bool quit = false;
  while (!quit && !qv::tools::StopRequested()) {
    if (o.seconds > 0 && Clock::now() - start >= std::chrono::seconds(o.seconds)) break;
    pollfd p[2] = {{endpoint.Socket(), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(p, console.Open() ? 2 : 1, 100) < 0 && errno != EINTR) break;
    if (console.Open() && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      lines.clear();
      console.Read(lines);
      for (const std::string& line : lines)
        quit = quit || server.Command(line, nowMs()) == qv::tools::AntiCheatServer::CommandResult::kQuit;
    }
    // What has arrived, up to a bound, so the console and the clock are not starved.
    for (int i = 0; i < 256 && (p[0].revents & POLLIN) != 0; ++i) {
      sockaddr_in from{};
      const ssize_t n = endpoint.Receive(buffer, &from, 0);
      if (n < 0) break;
      server.Datagram(from, buffer.data(), std::min(static_cast<std::size_t>(n), buffer.size()), nowMs());
    }
    server.Tick(nowMs());
  }
  Log(server.Stop(nowMs()));
  return 0;
}
