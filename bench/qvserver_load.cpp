// qvserver_load: qvserver under the load of a full game server. It starts the built qvserver on
// a free port, trusting one relay, and plays that relay itself with 64 (--players) simulated
// players behind it: each speaks the client's side of the protocol (key reply, acknowledgement of
// the hello, answers to queries, screenshot uploads of a real PNG on request) and also sends a
// steady stream of frames of its own. Then it checks what a server must never do wrong:
//
//   - every frame reaches its own player's session: each frame names its player and number, and
//     qvserver's log line for it must carry that player's slot and address; none is missing;
//   - every answer reaches its own player: the operator's queries name the slot they are typed
//     for, and the player that receives one checks it is its own; none is lost;
//   - uploads come in whole, as decoded pictures, from the player that sent them;
//   - qvserver's memory stays flat: its resident size after the start and at the end.
//
// It prints its figures (frames/s, answers, uploads, resident and peak memory) and exits 1 on any
// lost or misrouted frame or answer, or memory that grew.
//
//   qvserver_load --server PATH [--players N] [--seconds N] [--rate FRAMES-PER-PLAYER-PER-S]
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "relay_datagram.h"
#include "sim/sim_server.h"
#include "support/seeded_md5.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using qv::sim::SimServer;

std::string PlainFrame(const std::string& message, std::uint32_t key) {
  std::string f = "QV_P";
  for (int i = 0; i < 4; ++i) f += static_cast<char>((key >> (8 * i)) & 0xFF);
  return f + message;
}

// A picture as the client would upload it.
std::string Picture() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 64;
  image.height = 48;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(64 * 48 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

long ResidentKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

struct Player {
  qv::tools::RelayPlayer tag;
  std::uint32_t key = 0;
  std::string token;
  bool authorized = false;
  long sent = 0;       // "tick" frames sent
  long queries = 0;    // queries received that were its own
  long misrouted = 0;  // frames received that were another player's
  long uploads = 0;
  char nextTag = 'A';
};

class Load {
 public:
  Load(std::string server, int players, int seconds, int rate)
      : server_(std::move(server)), players_(players), seconds_(seconds), rate_(rate), picture_(Picture()) {}

  int Run() {
    if (!OpenRelay() || !Start()) return 2;
    for (int i = 0; i < players_; ++i) {
      Player p;
      p.tag.slot = static_cast<std::uint8_t>(i);
      p.tag.address = 0x7F000001u;
      p.tag.port = static_cast<std::uint16_t>(30000 + i);
      p.key = 0x9E3779B1u * static_cast<std::uint32_t>(i + 1);
      players_list_.push_back(p);
    }
    for (Player& p : players_list_) {
      Relay('J', p, "");
      std::string reply = "J";
      for (int i = 0; i < 4; ++i) reply += static_cast<char>((p.key >> (8 * i)) & 0xFF);
      Relay('F', p, PlainFrame(reply + "0123456789ABCDEF0123456789ABCDEF" + '\0', p.key));
    }
    // Every player greeted and authorized before the operator and the clock start.
    const Clock::time_point joined = Clock::now() + std::chrono::seconds(10);
    const auto authorized = [&] {
      for (const Player& p : players_list_)
        if (!p.authorized) return false;
      return true;
    };
    while (!authorized() && Clock::now() < joined) Pump(5);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds_);
    const auto tickEvery = std::chrono::microseconds(1000000 / rate_);
    Clock::time_point nextTick = start, nextQuery = start, nextShot = start + std::chrono::seconds(2);
    long rssStart = -1;
    std::size_t round = 0;
    while (Clock::now() < end) {
      Pump(1);
      const Clock::time_point now = Clock::now();
      if (rssStart < 0 && now - start >= std::chrono::seconds(std::min(2, seconds_ / 2 + 1)))
        rssStart = ResidentKiB(pid_, "VmRSS:");
      if (now >= nextTick) {
        // Every player's own frame, naming it and its number.
        for (Player& p : players_list_) {
          if (!p.authorized) continue;
          ++p.sent;
          Say(p, "Mqv_tick = \"" + std::to_string(p.tag.slot) + ":" + std::to_string(p.sent) + "\"" + '\0');
        }
        nextTick += tickEvery;
      }
      if (now >= nextQuery) {
        // The operator asks one player after another for a cvar named for that player.
        const Player& p = players_list_[round++ % players_list_.size()];
        Type("query " + std::to_string(p.tag.slot) + " value qv_load_" + std::to_string(p.tag.slot) + "_" +
             std::to_string(round));
        ++typedQueries_;
        nextQuery += tickEvery / 4;
      }
      if (now >= nextShot) {
        Type("screenshot all 0 64 48");
        typedShots_ += players_;
        nextShot += std::chrono::seconds(std::max(2, seconds_ / 4));
      }
    }
    const long rssEnd = ResidentKiB(pid_, "VmRSS:");
    const long peak = ResidentKiB(pid_, "VmHWM:");
    // Let the last answers and log lines in, then stop it.
    const Clock::time_point settle = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < settle) Pump(10);
    Type("quit");
    const Clock::time_point stop = Clock::now() + std::chrono::seconds(5);
    while (!ended_ && Clock::now() < stop) Pump(10);
    int status = 0;
    if (!ended_) kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return Report(elapsed, rssStart, rssEnd, peak);
  }

 private:
  bool OpenRelay() {
    relay_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int room = 4 << 20;
    setsockopt(relay_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    setsockopt(relay_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    if (bind(relay_, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0) return false;
    socklen_t length = sizeof here;
    getsockname(relay_, reinterpret_cast<sockaddr*>(&here), &length);
    relayPort_ = ntohs(here.sin_port);
    return true;
  }

  bool Start() {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> args = {server_,
                                     "--port",
                                     "0",
                                     "--relay",
                                     "127.0.0.1:" + std::to_string(relayPort_),
                                     "--seconds",
                                     std::to_string(seconds_ + 30),
                                     "--idle-seconds",
                                     "30"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "qvserver_load: cannot start %s\n", server_.c_str());
      return false;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    log_ = out[0];
    console_ = in[1];
    fcntl(log_, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    while (serverPort_ == 0 && Clock::now() < until) Pump(20);
    if (serverPort_ == 0) {
      std::fprintf(stderr, "qvserver_load: qvserver did not start listening\n");
      return false;
    }
    return true;
  }

  void Type(const std::string& line) {
    const std::string text = line + "\n";
    if (write(console_, text.data(), text.size()) < 0) return;
  }

  void Relay(char kind, const Player& p, const std::string& payload) {
    std::string d;
    if (!qv::tools::BuildRelayDatagram(kind, p.tag, payload, d)) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (sendto(relay_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) break;
      pollfd w{relay_, POLLOUT, 0};
      poll(&w, 1, 5);
    }
    if (kind == 'F') ++framesSent_;
  }

  void Say(Player& p, const std::string& message) { Relay('F', p, SimServer::AuthorizedFrame(message, p.token)); }

  // Answers from qvserver to the players, and its log.
  void Pump(int ms) {
    pollfd p[2] = {{relay_, POLLIN, 0}, {log_, POLLIN, 0}};
    if (poll(p, ended_ ? 1 : 2, ms) <= 0) return;
    for (int i = 0; i < 512 && (p[0].revents & POLLIN); ++i) {
      char buffer[65536];
      const ssize_t n = recv(relay_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      Answer(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n));
    }
    if (!ended_ && (p[1].revents & (POLLIN | POLLHUP))) ReadLog();
  }

  void Answer(const std::uint8_t* bytes, std::size_t length) {
    ++answers_;
    qv::tools::RelayDatagram d;
    if (qv::tools::ParseRelayDatagram(bytes, length, d) != qv::tools::RelayRefusal::kNone || d.kind != 'F' ||
        d.player.slot >= players_list_.size() || players_list_[d.player.slot].tag != d.player) {
      ++strayAnswers_;
      return;
    }
    Player& p = players_list_[d.player.slot];
    const std::string frame(reinterpret_cast<const char*>(d.payload), d.payloadLength);
    std::string m;
    if (frame.compare(0, 4, "QV_P") == 0) {
      // Plain: under this player's own key (the hello, and whatever comes before the
      // acknowledgement has been read).
      if (frame.size() < 8 || frame != PlainFrame(frame.substr(8), p.key)) {
        ++p.misrouted;
        return;
      }
      m = frame.substr(8);
      unsigned n[4];
      if (m.rfind("CS ", 0) == 0) {
        if (std::sscanf(m.c_str(), "CS %*d %*d %*d %u %u %u %u", &n[0], &n[1], &n[2], &n[3]) != 4) return;
        p.token = SimServer::DeriveToken(n[0], n[1], n[2], n[3]);
        Say(p, std::string("Dw AUTH") + '\0');
        p.authorized = true;
        return;
      }
    } else if (frame.size() >= 10 && frame.compare(0, 4, "QV_E") == 0 && !p.token.empty()) {
      m = frame.substr(10);
      for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(m[i] ^ p.token[i % p.token.size()]);
    }
    if (m.empty() || p.token.empty()) return;
    if (m.rfind("BAqv_load_", 0) == 0) {
      const int slot = std::atoi(m.c_str() + 10);
      if (slot != p.tag.slot) {
        ++p.misrouted;
        return;
      }
      ++p.queries;
      Say(p, "M" + m.substr(2, m.find('\0') - 2) + " = \"" + std::to_string(p.tag.slot) + "\"" + '\0');
    } else if (m[0] == 'I') {
      // "I<window> <check> <request> ...": upload the picture under the request's name, as the
      // client does.
      unsigned long request = 0;
      if (std::sscanf(m.c_str(), "I%*d %*u %lu", &request) != 1) return;
      const char tag = p.nextTag;
      p.nextTag = p.nextTag == 'Z' ? 'A' : static_cast<char>(p.nextTag + 1);
      ++p.uploads;
      char name[32];
      std::snprintf(name, sizeof name, "qv%06lu.png", request);
      Say(p, "G" + std::to_string(picture_.size()) + " " +
                 qv::HexDigest(picture_.data(), static_cast<std::uint32_t>(picture_.size()), 0) + " " + tag + name +
                 '\0');
      for (std::uint32_t chunk = 0; chunk * 1024 < picture_.size(); ++chunk) {
        std::string h = "H";
        h += static_cast<char>(chunk >> 8);
        h += static_cast<char>(chunk & 0xFF);
        h += tag;
        Say(p, h + picture_.substr(chunk * 1024, 1024));
      }
    }
  }

  void ReadLog() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(log_, chunk, sizeof chunk);
      if (n == 0) ended_ = true;
      if (n <= 0) break;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t at = 0;
    for (std::size_t nl; (nl = pending_.find('\n', at)) != std::string::npos; at = nl + 1)
      Line(pending_.substr(at, nl - at));
    pending_.erase(0, at);
  }

  // The label "slot S 127.0.0.1:P" and the player it must be.
  bool LabelIs(const std::string& line, std::size_t at, int slot) const {
    const std::string label = qv::tools::RelayPlayerText(players_list_[static_cast<std::size_t>(slot)].tag);
    return line.compare(at, label.size(), label) == 0;
  }

  void Line(const std::string& line) {
    if (serverPort_ == 0) {
      const std::size_t at = line.find("listening on 127.0.0.1:");
      if (at != std::string::npos) serverPort_ = std::atoi(line.c_str() + at + 23);
    }
    const std::size_t reply = line.find("reply from slot ");
    if (reply != std::string::npos) {
      const int slot = std::atoi(line.c_str() + reply + 16);
      const std::size_t tick = line.find(": Mqv_tick = \"");
      const std::size_t load = line.find(": Mqv_load_");
      if (slot < 0 || slot >= players_) return void(++misroutedFrames_);
      if (tick != std::string::npos) {
        // Its own slot, and its numbers one after another.
        long s = -1, n = -1;
        std::sscanf(line.c_str() + tick + 14, "%ld:%ld", &s, &n);
        if (s != slot || !LabelIs(line, reply + 11, slot)) return void(++misroutedFrames_);
        ticksSeen_[slot].insert(n);
      } else if (load != std::string::npos) {
        if (std::atoi(line.c_str() + load + 11) != slot || !LabelIs(line, reply + 11, slot))
          return void(++misroutedFrames_);
        ++repliesSeen_;
      }
      return;
    }
    const std::size_t upload = line.find("upload ");
    // An upload's finished line (its begun and restarted lines say so before the size).
    const bool started = line.find(" begun: ") != std::string::npos || line.find(" restarted: ") != std::string::npos;
    if (upload != std::string::npos && !started && line.find(" bytes, digest ") != std::string::npos) {
      const std::size_t from = line.find(" from slot ", upload);
      if (from == std::string::npos) return void(++badUploads_);
      const int slot = std::atoi(line.c_str() + from + 11);
      if (slot < 0 || slot >= players_ || !LabelIs(line, from + 6, slot)) return void(++misroutedFrames_);
      if (line.find("matches; PNG 64x48") == std::string::npos) return void(++badUploads_);
      ++uploadsSeen_;
      return;
    }
    if (line.find("qvserver: stopped: ") != std::string::npos) summary_ = line;
  }

  int Report(double elapsed, long rssStart, long rssEnd, long peak) {
    long ticks = 0, ticksLogged = 0, queries = 0, misrouted = 0, uploads = 0;
    for (const Player& p : players_list_) {
      ticks += p.sent;
      ticksLogged += static_cast<long>(ticksSeen_[p.tag.slot].size());
      queries += p.queries;
      misrouted += p.misrouted;
      uploads += p.uploads;
    }
    long frames = -1, answers = -1;
    const std::size_t at = summary_.find("stopped: ");
    if (at != std::string::npos)
      std::sscanf(summary_.c_str() + at, "stopped: %*d sessions, %ld frames, %ld answers", &frames, &answers);
    std::printf("qvserver_load: %d players for %.1f s\n", players_, elapsed);
    std::printf("  frames to qvserver   %ld sent, %ld taken by it (%.0f frames/s)\n", framesSent_, frames,
                static_cast<double>(framesSent_) / elapsed);
    std::printf("  own frames logged    %ld of %ld, each under its own player; misrouted %ld\n", ticksLogged, ticks,
                misroutedFrames_);
    std::printf("  answers              %ld sent by it, %ld received, %ld stray; misrouted to a player %ld\n", answers,
                answers_, strayAnswers_, misrouted);
    std::printf("  queries              %ld typed, %ld reached their player, %ld replies logged\n", typedQueries_,
                queries, repliesSeen_);
    std::printf("  uploads              %ld requested, %ld sent, %ld saved as 64x48 PNG, %ld bad\n", typedShots_,
                uploads, uploadsSeen_, badUploads_);
    std::printf("  qvserver memory      resident %ld KiB after the start, %ld KiB at the end, peak %ld KiB\n", rssStart,
                rssEnd, peak);
    std::printf("  %s\n", summary_.c_str());
    bool ok = frames == framesSent_ && answers == answers_ && ticksLogged == ticks && misroutedFrames_ == 0 &&
              misrouted == 0 && strayAnswers_ == 0 && queries == typedQueries_ && repliesSeen_ == queries &&
              uploads == typedShots_ && uploadsSeen_ == uploads && badUploads_ == 0;
    // Flat: the sessions hold no record of past frames, so what the run adds is the allocator's
    // slack, well below a megabyte plus a tenth.
    const bool flat = rssStart > 0 && rssEnd - rssStart < 1024 + rssStart / 10;
    std::printf("qvserver_load: %s%s\n", ok ? "every frame and answer routed right, none lost" : "LOST OR MISROUTED",
                flat ? "; memory flat" : "; MEMORY GREW");
    return ok && flat ? 0 : 1;
  }

  std::string server_;
  int players_, seconds_, rate_;
  std::string picture_;
  std::vector<Player> players_list_;
  int relay_ = -1, relayPort_ = 0, serverPort_ = 0;
  pid_t pid_ = -1;
  int log_ = -1, console_ = -1;
  bool ended_ = false;
  std::string pending_, summary_;
  long framesSent_ = 0, answers_ = 0, strayAnswers_ = 0, typedQueries_ = 0, typedShots_ = 0;
  long misroutedFrames_ = 0, repliesSeen_ = 0, uploadsSeen_ = 0, badUploads_ = 0;
  std::map<int, std::set<long>> ticksSeen_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string server;
  int players = 64, seconds = 60, rate = 20;
  const char* usage = "usage: qvserver_load --server PATH [--players 1..64] [--seconds N] [--rate 1..1000]\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--server")
      server = argv[i + 1];
    else if (a == "--players")
      players = std::atoi(argv[i + 1]);
    else if (a == "--seconds")
      seconds = std::atoi(argv[i + 1]);
    else if (a == "--rate")
      rate = std::atoi(argv[i + 1]);
  }
  if (server.empty() || players < 1 || players > 64 || seconds < 1 || rate < 1 || rate > 1000) {
    std::fputs(usage, stderr);
    return 2;
  }
  return Load(server, players, seconds, rate).Run();
}
