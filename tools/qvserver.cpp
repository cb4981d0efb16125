// qvserver: the reference anti-cheat server as a program. It holds one session per peer address
// on UDP (a datagram from an address is that player's frame, "QV_P" or "QV_E") and runs the
// server's side of the protocol for it:
//
//   - the first frame of a new session teaches its packet key and is answered with the hello,
//     carrying the versions and authorization numbers given on the command line;
//   - the client's acknowledgement authorizes the session, which then speaks "QV_E" and, with
//     --rules FILE, is sent that rule set (the 'K' message text, read from the file);
//   - screenshot uploads are reassembled, their MD5 checked, and saved in --uploads DIR.
//
//   qvserver [--bind ADDRESS] [--port N] [--build N] [--client N] [--agent N]
//            [--numbers A,B,C,D] [--rules FILE] [--uploads DIR] [--max-sessions N] [--seconds N]
//
// It binds 127.0.0.1:27961 by default; --port 0 takes a free port, shown in the first log line.
// Datagrams that are not frames of the protocol are refused with a counted reason, and a new
// address beyond --max-sessions (64 by default) gets no session. Every event is one line on
// standard output; the last line, when it stops (SIGINT, SIGTERM, or after --seconds), sums up
// sessions, frames and refusals.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "udp_endpoint.h"

namespace {

// The largest frame of the protocol: an authorized frame's header and 65535 message bytes.
constexpr std::size_t kLongestFrame = 10 + 65535;
constexpr std::size_t kDatagram = 65536 + 16;
// What one session's open uploads may hold together, and how many finished ones it keeps.
constexpr std::uint64_t kUploadLimit = 32u << 20;
constexpr std::size_t kKeptUploads = 32;

using Clock = std::chrono::steady_clock;

struct Options {
  std::string bind = "127.0.0.1";
  int port = 27961;
  qv::sim::SimServer::Hello hello;
  std::string rulesFile;
  std::string uploads;
  long maxSessions = 64;
  long seconds = 0;
};

struct Counts {
  long sessions = 0;
  long frames = 0;
  long oversized = 0;
  long malformed = 0;
  long badCheck = 0;
  long full = 0;
};

struct Session {
  qv::sim::SimServer server;
  sockaddr_in peer{};
  std::map<std::size_t, int> uploadsHandled;  // upload index -> the announcement handled
  std::size_t problemsShown = 0;
  bool greeted = false;
  bool rulesSent = false;
};

void Log(const std::string& line) { qv::tools::LogLine("qvserver", line); }

// A message as one printable line: bytes outside 32..126 as \xNN, cut at 120 characters.
std::string Printable(const std::string& message) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (out.size() >= 120) return out + "...";
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// An upload's name as a file of the uploads folder: its last path part, plain characters only.
std::string SafeName(const std::string& name, char tag) {
  std::string base = name.substr(name.find_last_of("\\/:") == std::string::npos ? 0 : name.find_last_of("\\/:") + 1);
  std::string out;
  for (const char c : base)
    out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
  if (out.empty() || out[0] == '.') out = "upload" + out;
  return std::string(1, tag) + "-" + out;
}

bool Numbers(const char* text, std::uint32_t (&out)[4]) {
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(p, &end, 10);
    if (errno != 0 || end == p || v > 0xFFFFFFFFul || *end != (i == 3 ? '\0' : ',')) return false;
    out[i] = static_cast<std::uint32_t>(v);
    p = end + 1;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qvserver [--bind ADDRESS] [--port N] [--build N] [--client N] [--agent N]\n"
               "                [--numbers A,B,C,D] [--rules FILE] [--uploads DIR] [--max-sessions N] [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long v = 0;
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (a == "--bind") {
      o.bind = value;
    } else if (a == "--rules") {
      o.rulesFile = value;
    } else if (a == "--uploads") {
      o.uploads = value;
    } else if (a == "--port" && qv::tools::ParseBoundedNumber(value, 0, 65535, v)) {
      o.port = static_cast<int>(v);
    } else if (a == "--build" && qv::tools::ParseBoundedNumber(value, 0, 0x7FFFFFFF, v)) {
      o.hello.build = static_cast<std::int32_t>(v);
    } else if (a == "--client" && qv::tools::ParseBoundedNumber(value, 0, 0x7FFFFFFF, v)) {
      o.hello.requiredClient = static_cast<std::int32_t>(v);
    } else if (a == "--agent" && qv::tools::ParseBoundedNumber(value, 0, 0x7FFFFFFF, v)) {
      o.hello.requiredAgent = static_cast<std::int32_t>(v);
    } else if (a == "--numbers" && Numbers(value, o.hello.numbers)) {
    } else if (a == "--max-sessions" && qv::tools::ParseBoundedNumber(value, 1, 100000, v)) {
      o.maxSessions = v;
    } else if (a == "--seconds" && qv::tools::ParseBoundedNumber(value, 0, 31536000, v)) {
      o.seconds = v;
    } else {
      return Usage();
    }
  }
  std::string rules;
  if (!o.rulesFile.empty()) {
    std::ifstream in(o.rulesFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "qvserver: cannot read the rules file %s\n", o.rulesFile.c_str());
      return 1;
    }
    rules.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (rules.empty() || rules[0] != 'K') rules.insert(0, "K");
  }

  qv::tools::UdpEndpoint endpoint("qvserver");
  if (const int status = endpoint.Open(o.bind, o.port); status != 0) return status;
  const sockaddr_in& here = endpoint.Here();
  qv::tools::InstallStopSignals();

  Log("listening on " + qv::tools::PeerText(here) + ", requiring client " + std::to_string(o.hello.requiredClient) + " and agent " +
      std::to_string(o.hello.requiredAgent));

  Counts counts;
  std::map<std::string, std::unique_ptr<Session>> sessions;
  const Clock::time_point start = Clock::now();
  std::vector<std::uint8_t> buffer(kDatagram);

  while (!qv::tools::StopRequested()) {
    if (o.seconds > 0 && Clock::now() - start >= std::chrono::seconds(o.seconds)) break;
    sockaddr_in from{};
    const ssize_t n = endpoint.Receive(buffer, &from, 200);
    if (n < 0) continue;
    const std::string peer = qv::tools::PeerText(from);
    const auto length = static_cast<std::size_t>(n);
    if (length > kLongestFrame) {
      ++counts.oversized;
      Log("refused " + std::to_string(length) + " bytes from " + peer + ": oversized");
      continue;
    }
    // A frame is "QV_P" and a key, or "QV_E" with its check and length, and the length must be
    // the frame's own; anything else never reaches a session.
    const std::uint8_t* b = buffer.data();
    const bool plain = length >= 8 && std::memcmp(b, "QV_P", 4) == 0;
    const bool authorized = length >= 10 && std::memcmp(b, "QV_E", 4) == 0 &&
                            (static_cast<std::size_t>(b[8]) << 8 | b[9]) + 10 == length;
    if (!plain && !authorized) {
      ++counts.malformed;
      Log("refused " + std::to_string(length) + " bytes from " + peer + ": not a frame");
      continue;
    }
    auto found = sessions.find(peer);
    if (found == sessions.end()) {
      if (static_cast<long>(sessions.size()) >= o.maxSessions) {
        ++counts.full;
        Log("refused a new session from " + peer + ": " + std::to_string(o.maxSessions) + " sessions held");
        continue;
      }
      found = sessions.emplace(peer, std::make_unique<Session>()).first;
      found->second->peer = from;
      found->second->server.uploadLimit = kUploadLimit;
      ++counts.sessions;
      Log("session " + peer + " opened");
    }
    Session& s = *found->second;
    const bool wasAuthorized = s.server.Authorized();
    const std::size_t before = s.server.received.size();
    s.server.Receive(b, length);
    if (s.server.received.size() == before) {
      ++counts.malformed;
      Log("refused " + std::to_string(length) + " bytes from " + peer + ": not a frame");
      continue;
    }
    const qv::sim::ReceivedMessage& m = s.server.received.back();
    if (!m.checkOk) {
      ++counts.badCheck;
      s.server.received.pop_back();
      Log("refused a QV_E frame from " + peer + ": its check does not match");
      continue;
    }
    ++counts.frames;
    Log("from " + peer + " QV_" + m.kind + " '" + Printable(m.message) + "'");
    // A session keeps no log of every frame; what it learned stays in its state.
    s.server.received.clear();

    if (!s.greeted) {
      s.greeted = true;
      endpoint.Send(from, s.server.Frame(s.server.HelloMessage(o.hello)));
      Log("to " + peer + " hello: build " + std::to_string(o.hello.build) + ", client " +
          std::to_string(o.hello.requiredClient) + ", agent " + std::to_string(o.hello.requiredAgent));
    }
    if (!wasAuthorized && s.server.Authorized()) {
      Log("session " + peer + " authorized");
      if (!rules.empty() && !s.rulesSent) {
        s.rulesSent = true;
        endpoint.Send(from, s.server.Frame(rules));
        Log("to " + peer + " rule set, " + std::to_string(rules.size()) + " bytes");
      }
    }
    for (; s.problemsShown < s.server.uploadProblems.size(); ++s.problemsShown)
      Log("upload problem from " + peer + ": " + Printable(s.server.uploadProblems[s.problemsShown]));
    if (s.server.uploadProblems.size() > 64) {
      s.server.uploadProblems.clear();
      s.problemsShown = 0;
    }
    for (std::size_t i = 0; i < s.server.uploads.size(); ++i) {
      const qv::sim::ReceivedUpload& u = s.server.uploads[i];
      if (!u.complete) continue;
      const auto handled = s.uploadsHandled.find(i);
      if (handled != s.uploadsHandled.end() && handled->second == u.announcements) continue;
      s.uploadsHandled[i] = u.announcements;
      const std::string saved = SafeName(u.name, u.tag);
      if (!u.digestMatches) {
        Log("upload " + saved + " from " + peer + ": " + std::to_string(u.size) + " bytes, digest mismatch; dropped");
      } else if (!o.uploads.empty()) {
        const std::string path = o.uploads + "/" + saved;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(u.data.data()), static_cast<std::streamsize>(u.data.size()));
        Log("upload " + saved + " from " + peer + ": " + std::to_string(u.size) + " bytes, digest " + u.digest +
            (out ? " matches; saved" : " matches; cannot be saved"));
      } else {
        Log("upload " + saved + " from " + peer + ": " + std::to_string(u.size) + " bytes, digest " + u.digest +
            " matches");
      }
    }
    if (s.server.uploads.size() > kKeptUploads) {
      // Every finished upload has been handled above; only the open ones need keeping.
      std::vector<qv::sim::ReceivedUpload> open;
      for (qv::sim::ReceivedUpload& u : s.server.uploads)
        if (!u.complete) open.push_back(std::move(u));
      s.server.uploads = std::move(open);
      s.uploadsHandled.clear();
    }
  }

  Log("stopped: " + std::to_string(counts.sessions) + " sessions, " + std::to_string(counts.frames) +
      " frames; refused oversized " + std::to_string(counts.oversized) + ", malformed " +
      std::to_string(counts.malformed) + ", bad check " + std::to_string(counts.badCheck) + ", sessions full " +
      std::to_string(counts.full));
  return 0;
}
