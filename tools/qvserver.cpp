// qvserver: the reference anti-cheat server as a program. Its sessions and the protocol live in
// AntiCheatServer (anticheat_server.h); this file owns the command line and the config file, the
// UDP socket, the consoles (standard input and the control socket), the signals and the clock.
// --help lists every option with its default, and the exit statuses (exit_status.h).
//
// The config file holds the same settings as "key = value" lines (the option's name without its
// dashes, "direct = yes"; '#' at a line's start or after a blank starts a comment); an option
// given on the command line replaces the file's lines of that key, and the file's relative paths
// are taken from its own folder. It binds 127.0.0.1:27961 by default and takes relay datagrams
// from 127.0.0.1:27960, the game server's port, unless --relay names others; --direct also takes
// frames sent straight from any peer. --port 0 takes a free port, shown in the first log line.
// The uploads and containers folders must exist at start. The open uploads of all sessions
// together hold at most --upload-bytes (64 MiB by default).
//
// Every event is one line on standard output, its UTC time first, but refusals only up to
// --refusal-lines per 10 s (20 by default; 0 logs every one), the rest summed up in one line; the
// last line, when it stops (SIGINT, SIGTERM, "quit" at a console, or after --seconds), sums up
// sessions, frames and refusals. With --control PATH the console's commands are also taken on a
// Unix socket, each answered on its connection, and qvserver lives on after standard input
// closes (as it does without); SIGHUP reads the rules and schedule files again.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "anticheat_server.h"
#include "command_line.h"
#include "exit_status.h"
#include "udp_endpoint.h"

namespace {

constexpr std::size_t kDatagram = 65536 + 16;
constexpr std::size_t kLongestConsoleLine = 1024;
constexpr std::size_t kLargestSettingFile = 1u << 20;

using Clock = std::chrono::steady_clock;
// One "key = value" setting, with where it came from: relative paths of a config file are taken
// from the file's folder.
struct Setting {
  std::string key;
  std::string value;
  std::string folder;  // the config file's folder; empty for the command line
  std::string where;   // "FILE:LINE", or "the command line"
};

void Log(const std::string& line) { qv::tools::StampedLogLine("qvserver", line); }

// Each option, what it does and its default: --help prints this on standard output.
constexpr char kHelp[] =
    "usage: qvserver [OPTION]...\n"
    "The anti-cheat server: hears the players' frames through the game server's relay on UDP.\n"
    "Every option may also be a \"key = value\" line of the config file (its name without the\n"
    "dashes); the command line wins. Relative paths of the config file are taken from the\n"
    "config file's folder, those of the command line from the working folder.\n"
    "\n"
    "  --help                 this text, then exit 0\n"
    "  --config FILE          read settings from FILE (none)\n"
    "  --bind ADDRESS         the IPv4 address to listen on (127.0.0.1)\n"
    "  --port N               the UDP port; 0 takes a free one, shown in the first line (27961)\n"
    "  --relay ADDRESS:PORT   a game server's relay to take players from; repeatable\n"
    "                         (127.0.0.1:27960)\n"
    "  --direct               also take frames sent straight from any peer (off)\n"
    "  --build N              the hello's server build (2051)\n"
    "  --client N             the client version the hello requires (1034)\n"
    "  --agent N              the agent version the hello requires (7)\n"
    "  --numbers A,B,C,D      the authorization numbers (1001,2002,3003,4004)\n"
    "  --rules FILE           the rule set sent to every authorized player (none)\n"
    "  --uploads DIR          an existing, writable folder for checked screenshots and their\n"
    "                         index.html (none: checked, not saved)\n"
    "  --containers DIR       an existing folder of module containers to serve (none)\n"
    "  --schedule LINE        \"after <seconds> s <command>\" for every authorized player;\n"
    "                         repeatable (none)\n"
    "  --schedule-file FILE   schedule lines, one a line, '#' comments (none)\n"
    "  --control PATH         also take console commands on a Unix socket at PATH, each\n"
    "                         answered on its connection (none)\n"
    "  --max-sessions N       sessions of direct peers, 1..1024 (64)\n"
    "  --idle-seconds N       a silent session ends after N s; 0 never (300)\n"
    "  --upload-bytes N       what the open uploads of all sessions may hold (67108864)\n"
    "  --refusal-lines N      refusals logged one a line per 10 s, the rest summed; 0 all (20)\n"
    "  --seconds N            stop after N s; 0 never (0)\n"
    "\n"
    "Standard input is the console (\"help\" lists its commands). SIGHUP reads the rules and\n"
    "schedule files again; SIGINT and SIGTERM stop it with its summary line.\n"
    "Exit status: 0 stopped as asked; 2 a bad option or value; 3 a config, rules or schedule\n"
    "file that cannot be read or is malformed, or a folder missing or not writable; 4 the\n"
    "address or the control socket cannot be bound.\n";

// Every option, with a value or without; each but --config may also be a line of the config file.
constexpr qv::tools::CommandOption kOptions[] = {
    {"--config", true},       {"--bind", true},          {"--port", true},          {"--relay", true},
    {"--direct", false},      {"--build", true},         {"--client", true},        {"--agent", true},
    {"--numbers", true},      {"--rules", true},         {"--uploads", true},       {"--containers", true},
    {"--schedule", true},     {"--schedule-file", true}, {"--control", true},       {"--max-sessions", true},
    {"--idle-seconds", true}, {"--upload-bytes", true},  {"--refusal-lines", true}, {"--seconds", true}};

// Whether key (an option's name without its dashes) may be a line of the config file.
bool IsSetting(const std::string& key) {
  if (key == "config") return false;
  for (const qv::tools::CommandOption& option : kOptions)
    if ("--" + key == option.name) return true;
  return false;
}

struct Options {
  std::string bind = "127.0.0.1";
  int port = 27961;
  std::string rulesFile;
  std::string scheduleFile;
  std::string control;
  std::vector<qv::tools::ScheduledCommand> scheduleLines;  // of --schedule, before the file's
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
  if (colon == std::string::npos || !qv::tools::ParseBoundedNumber(text.c_str() + colon + 1, 1, 65535, port))
    return false;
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

// A path of a setting: a relative one of a config file from the file's folder.
std::string PathOf(const Setting& setting) {
  const std::string& v = setting.value;
  if (v.empty() || v[0] == '/' || setting.folder.empty()) return v;
  return setting.folder + "/" + v;
}

// One setting into o; false (why filled) when the value is not one its key takes. The key is
// that of an option of kOptions.
bool Apply(const Setting& setting, Options& o, std::string& why) {
  const std::string& k = setting.key;
  const char* value = setting.value.c_str();
  qv::sim::SimServer::Hello& hello = o.server.hello;
  long v = 0;
  why = "not a value " + k + " takes";
  if (k == "bind") return o.bind = value, true;
  if (k == "rules") return o.rulesFile = PathOf(setting), true;
  if (k == "uploads") return o.server.uploads = PathOf(setting), true;
  if (k == "containers") return o.server.containers = PathOf(setting), true;
  if (k == "schedule-file") return o.scheduleFile = PathOf(setting), true;
  if (k == "control") return o.control = PathOf(setting), !o.control.empty();
  if (k == "relay") {
    sockaddr_in a{};
    if (!Address(setting.value, a)) return why = "not an IPv4 ADDRESS:PORT", false;
    o.server.relays.push_back(a);
    return true;
  }
  if (k == "direct") {
    if (setting.value != "yes" && setting.value != "no") return why = "not yes or no", false;
    o.server.direct = setting.value == "yes";
    return true;
  }
  if (k == "schedule") {
    qv::tools::ScheduledCommand c;
    if (!qv::tools::ParseScheduleLine(setting.value, c, why)) return false;
    o.scheduleLines.push_back(c);
    return true;
  }
  if (k == "numbers") return why = "not four numbers A,B,C,D", Numbers(setting.value, hello.numbers);
  const bool number = qv::tools::ParseBoundedNumber(value, 0, 0x7FFFFFFF, v);
  if (!number) return why = "not a number", false;
  if (k == "port" && v <= 65535) return o.port = static_cast<int>(v), true;
  if (k == "build") return hello.build = static_cast<std::int32_t>(v), true;
  if (k == "client") return hello.requiredClient = static_cast<std::int32_t>(v), true;
  if (k == "agent") return hello.requiredAgent = static_cast<std::int32_t>(v), true;
  if (k == "max-sessions" && v >= 1 && v <= 1024) return o.server.maxSessions = v, true;
  if (k == "idle-seconds" && v <= 31536000) return o.server.idleSeconds = v, true;
  if (k == "refusal-lines" && v <= 1000000) return o.server.refusalLines = v, true;
  if (k == "upload-bytes") return o.server.uploadBytes = static_cast<std::uint64_t>(v), true;
  if (k == "seconds" && v <= 31536000) return o.seconds = v, true;
  why = "out of range";
  return false;
}

// "key = value" lines; blank lines and comments are skipped. False (the fault printed) when the
// file cannot be read, a line is not of that form or its key is no option's.
bool ReadConfig(const std::string& path, std::vector<Setting>& out) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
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
    Setting setting{trim(line.substr(0, eq)), trim(line.substr(eq + 1)), folder,
                    path + ":" + std::to_string(lineNumber)};
    if (!IsSetting(setting.key)) {
      std::fprintf(stderr, "qvserver: %s: unknown setting \"%s\"\n", setting.where.c_str(), setting.key.c_str());
      return false;
    }
    out.push_back(setting);
  }
  return true;
}

// Console lines from one descriptor (standard input, or a control connection), read without
// blocking the serving loop; a line above the bound is dropped whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  int Fd() const { return fd_; }
  bool Open() const { return open_; }
  // Reads what is there; complete lines go to lines.
  void Read(std::vector<std::string>& lines) {
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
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
  int fd_;
  std::string pending_;
  bool overlong_ = false;
  bool open_ = true;
};

// The control socket: a Unix stream socket at a path, owner-only, taking the console's commands
// from every connection; what a command logs is also written back on its connection.
class ControlSocket {
 public:
  static constexpr std::size_t kMostConnections = 16;
  ~ControlSocket() {
    for (Connection& c : connections_) close(c.reader.Fd());
    if (listener_ >= 0) {
      close(listener_);
      unlink(path_.c_str());
    }
  }
  // Binds path (a stale socket there is replaced, any other file is not); false, why printed,
  // when it cannot.
  bool Open(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
      std::fprintf(stderr, "qvserver: the control socket path %s is too long\n", path.c_str());
      return false;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
      if (!S_ISSOCK(info.st_mode)) {
        std::fprintf(stderr, "qvserver: %s exists and is not a socket\n", path.c_str());
        return false;
      }
      unlink(path.c_str());
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t old = umask(0077);  // the console's commands are the operator's alone
    const bool bound = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(listener_, 8) != 0) {
      std::fprintf(stderr, "qvserver: cannot make the control socket %s: %s\n", path.c_str(), std::strerror(errno));
      if (listener_ >= 0) close(listener_);
      listener_ = -1;
      return false;
    }
    path_ = path;
    return true;
  }
  bool Active() const { return listener_ >= 0; }
  // The descriptors to poll: the listener, then each connection.
  void Fds(std::vector<pollfd>& out) const {
    if (listener_ < 0) return;
    out.push_back({listener_, POLLIN, 0});
    for (const Connection& c : connections_) out.push_back({c.reader.Fd(), POLLIN, 0});
  }
  // After poll: new connections taken, each ready one's complete lines run through run, which
  // returns the lines to answer with.
  void Serve(const pollfd* fds, const std::function<std::vector<std::string>(const std::string&)>& run) {
    if (listener_ < 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && connections_.size() >= kMostConnections) {
        Answer(fd, "console: " + std::to_string(kMostConnections) + " control connections held already\n");
        close(fd);
      } else if (fd >= 0) {
        connections_.push_back(Connection{LineReader(fd)});
        return;  // the descriptors polled no longer match the connections
      }
    }
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if ((fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      std::vector<std::string> lines;
      connections_[i].reader.Read(lines);
      for (const std::string& line : lines) {
        std::string text;
        for (const std::string& answer : run(line)) text += answer + "\n";
        if (!text.empty()) Answer(connections_[i].reader.Fd(), text);
      }
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->reader.Open()) {
        ++it;
      } else {
        close(it->reader.Fd());
        it = connections_.erase(it);
      }
    }
  }

 private:
  struct Connection {
    LineReader reader;
  };
  // An answer is small; a peer that does not read it loses what does not fit at once.
  static void Answer(int fd, const std::string& text) {
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return;
  }

  int listener_ = -1;
  std::string path_;
  std::vector<Connection> connections_;
};

// A folder the server needs: it must exist and be a folder, writable when it is written into.
bool CheckFolder(const char* what, const std::string& path, bool writable) {
  if (path.empty()) return true;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    std::fprintf(stderr, "qvserver: the %s folder %s does not exist\n", what, path.c_str());
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "qvserver: the %s folder %s is not a folder\n", what, path.c_str());
    return false;
  }
  if (access(path.c_str(), writable ? (W_OK | X_OK) : (R_OK | X_OK)) != 0) {
    std::fprintf(stderr, "qvserver: the %s folder %s is not %s\n", what, path.c_str(),
                 writable ? "writable" : "readable");
    return false;
  }
  return true;
}

// The rules file's 'K' message and the schedule (the --schedule lines, then the schedule file's),
// read afresh: at start and on SIGHUP. False, why filled, when a file cannot be read or a line of
// the schedule file is malformed.
bool LoadFiles(const Options& o, std::string& rules, std::vector<qv::tools::ScheduledCommand>& schedule,
               std::string& why) {
  rules.clear();
  if (!o.rulesFile.empty()) {
    std::string text;
    if (!ReadFile(o.rulesFile, text)) return why = "cannot read the rules file " + o.rulesFile, false;
    // Comment lines are the operator's: they never reach the players.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::size_t first = text.find_first_not_of(" \t", at);
      if (first >= end || text[first] != '#') rules.append(text, at, end + 1 - at);
      at = end + 1;
    }
    if (rules.empty() || rules[0] != 'K') rules.insert(0, "K");
  }
  schedule = o.scheduleLines;
  if (o.scheduleFile.empty()) return true;
  std::string text;
  if (!ReadFile(o.scheduleFile, text)) return why = "cannot read the schedule file " + o.scheduleFile, false;
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    qv::tools::ScheduledCommand c;
    std::string fault;
    if (!qv::tools::ParseScheduleLine(line, c, fault))
      return why = o.scheduleFile + ":" + std::to_string(lineNumber) + ": " + fault, false;
    schedule.push_back(c);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using qv::tools::kExitFiles;
  std::vector<Setting> fromFile, fromLine;
  std::string configPath;
  qv::tools::CommandLine line("qvserver", kHelp, argc, argv, {std::begin(kOptions), std::end(kOptions)});
  while (line.Next()) {
    const std::string key = line.Name().substr(2);
    if (key == "direct") {
      fromLine.push_back({"direct", "yes", "", "the command line"});
    } else if (key == "config") {
      configPath = line.Value();
    } else {
      fromLine.push_back({key, line.Value(), "", "the command line"});
    }
  }
  if (line.Stopped()) return line.Status();
  if (!configPath.empty() && !ReadConfig(configPath, fromFile)) return kExitFiles;
  // The command line's settings replace the file's of the same key.
  std::vector<Setting> settings;
  for (const Setting& s : fromFile) {
    bool replaced = false;
    for (const Setting& l : fromLine) replaced = replaced || l.key == s.key;
    if (!replaced) settings.push_back(s);
  }
  settings.insert(settings.end(), fromLine.begin(), fromLine.end());
  Options o;
  for (const Setting& s : settings) {
    std::string why;
    if (Apply(s, o, why)) continue;
    if (s.folder.empty()) return line.Fault("bad value for --" + s.key + " \"" + s.value + "\": " + why);
    std::fprintf(stderr, "qvserver: %s: bad value for %s \"%s\": %s\n", s.where.c_str(), s.key.c_str(), s.value.c_str(),
                 why.c_str());
    return kExitFiles;
  }
  if (o.server.relays.empty()) {
    std::string ignored;
    Apply({"relay", "127.0.0.1:27960", "", ""}, o, ignored);
  }
  {
    std::string why;
    if (!LoadFiles(o, o.server.rules, o.server.schedule, why)) {
      std::fprintf(stderr, "qvserver: %s\n", why.c_str());
      return kExitFiles;
    }
  }
  if (!CheckFolder("uploads", o.server.uploads, true) || !CheckFolder("containers", o.server.containers, false))
    return kExitFiles;
  o.server.seed =
      static_cast<std::uint32_t>(Clock::now().time_since_epoch().count()) ^ static_cast<std::uint32_t>(getpid());

  qv::tools::UdpEndpoint endpoint("qvserver");
  if (const int status = endpoint.Open(o.bind, o.port); status != 0) return status;
  ControlSocket control;
  if (!o.control.empty() && !control.Open(o.control)) return qv::tools::kExitNetwork;
  qv::tools::InstallStopSignals();
  qv::tools::InstallReloadSignal();

  std::string relays;
  for (const sockaddr_in& r : o.server.relays) relays += (relays.empty() ? "" : ", ") + qv::tools::PeerText(r);
  Log("listening on " + qv::tools::PeerText(endpoint.Here()) + ", relay " + relays +
      (o.server.direct ? ", direct frames taken" : "") + ", requiring client " +
      std::to_string(o.server.hello.requiredClient) + " and agent " + std::to_string(o.server.hello.requiredAgent));
  if (control.Active()) Log("control socket " + o.control);

  const Clock::time_point start = Clock::now();
  const auto nowMs = [&] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  // While a control connection's command runs, what it logs is kept for its answer too.
  std::vector<std::string>* answer = nullptr;
  qv::tools::AntiCheatServer server(
      o.server, [&](const sockaddr_in& to, const std::string& datagram) { endpoint.Send(to, datagram); },
      [&](const std::string& line) {
        Log(line);
        if (answer != nullptr) answer->push_back(line);
      });
  LineReader console(0);
  std::vector<std::uint8_t> buffer(kDatagram);
  std::vector<std::string> lines;
  bool quit = false;
  const auto runCommand = [&](const std::string& line) {
    std::vector<std::string> answered;
    answer = &answered;
    quit = server.Command(line, nowMs()) == qv::tools::AntiCheatServer::CommandResult::kQuit || quit;
    answer = nullptr;
    if (quit) answered.push_back("console: stopping");
    return answered;
  };
  std::vector<pollfd> fds;
  while (!quit && !qv::tools::StopRequested()) {
    if (o.seconds > 0 && Clock::now() - start >= std::chrono::seconds(o.seconds)) break;
    if (qv::tools::TakeReloadRequest()) {
      std::string rules, why;
      std::vector<qv::tools::ScheduledCommand> schedule;
      if (LoadFiles(o, rules, schedule, why)) {
        server.Reload(rules, schedule, nowMs());
      } else {
        Log("reload refused, the rules and schedule kept: " + why);
      }
    }
    fds.assign({{endpoint.Socket(), POLLIN, 0}, {console.Open() ? 0 : -1, POLLIN, 0}});
    control.Fds(fds);
    if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
    if (console.Open() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      lines.clear();
      console.Read(lines);
      for (const std::string& line : lines) runCommand(line);
    }
    if (fds.size() > 2) control.Serve(&fds[2], runCommand);
    // What has arrived, up to a bound, so the console and the clock are not starved.
    for (int i = 0; i < 256 && (fds[0].revents & POLLIN) != 0; ++i) {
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
