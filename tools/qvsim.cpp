// qvsim: runs the built client library inside the simulated game and prints what a player would
// see on the console, together with the packets the client sent.
//
//   qvsim --client PATH [--agent PATH] [--home DIR] [--keep-home] [--shots DIR] [--colors] [--interactive]
//
// The default is a short scripted session: start-up, joining a server, a few console lines, a
// player's screenshot and a server's screenshot request, leaving the server. The PNG files that
// the server received and that the client saved are copied into the --shots folder. --interactive hands every line typed on standard input to the client as a
// console line while frames run in real time; lines starting with '/' steer the simulated game.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client_library.h"
#include "console_input.h"
#include "frame_text.h"
#include "quorvex/game_context.h"
#include "sim/module_pack.h"
#include "sim/sim_game.h"
#include "sim/sim_master.h"
#include "sim/sim_server.h"

namespace qv::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFrameMs = 16;
constexpr const char* kServerAddress = "127.0.0.1:27960";
// The default folders are made beside the program (in the build tree), or in the system's
// temporary folder when the program was started without a folder; never in the current one.
constexpr const char* kDefaultHome = "qvsim-home";
constexpr const char* kDefaultShots = "qvsim-screenshots";
// Left in every home folder this tool creates, so that it only ever empties its own folders.
constexpr const char* kHomeMarker = ".qvsim-home";

const char kUsage[] =
    "usage: qvsim --client PATH [--home DIR] [--keep-home] [--shots DIR] [--colors] [--interactive]\n"
    "  --client PATH   the built client library (libqvcl.so, qvcl.dll)\n"
    "  --agent PATH    an agent module (the test agent) that the server requires as a newer version\n"
    "                  halfway through the scripted session\n"
    "  --home DIR      the game's fs_homepath (default qvsim-home beside this program); a folder\n"
    "                  that qvsim made is emptied first unless --keep-home is given, any other\n"
    "                  folder is used as is\n"
    "  --shots DIR     where the scripted session puts the screenshots that the server received\n"
    "                  (server-*.png) and that the client saved (client-*.png); default\n"
    "                  qvsim-screenshots beside this program\n"
    "  --colors        keep the console colour codes (^1 ... ^9); they are removed by default\n"
    "  --interactive   hand typed lines to the client as console lines; 'quit' or end of input ends\n"
    "Transcript columns: seconds since start, what happened, details. 'console' lines are shown\n"
    "as the game shows them, the message prefix of the GameContext ahead of the text.\n";

const char kInteractiveHelp[] =
    "simulator controls:\n"
    "  /join [ADDRESS]      join a server (default 127.0.0.1:27960)\n"
    "  /leave               leave the server\n"
    "  /set NAME VALUE      set a game cvar\n"
    "  /auth X1 X2 X3 X4    give the client an AuthToken (event 18); 'E' frames are then decoded\n"
    "  /help                this text\n"
    "every other line goes to the client as a console line; 'quit' ends the session\n"
    "Tab completes a command or setting name (without a terminal: end the line with a tab)\n";

struct Options {
  std::string client;
  std::string agent;
  std::string home;   // empty: the default folder
  std::string shots;
  bool keepHome = false;
  bool colors = false;
  bool interactive = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    if (arg == "--client") {
      if (!value(&options->client)) return false;
    } else if (arg == "--agent") {
      if (!value(&options->agent)) return false;
    } else if (arg == "--home") {
      if (!value(&options->home)) return false;
    } else if (arg == "--shots") {
      if (!value(&options->shots)) return false;
    } else if (arg == "--keep-home") {
      options->keepHome = true;
    } else if (arg == "--colors") {
      options->colors = true;
    } else if (arg == "--interactive") {
      options->interactive = true;
    } else {
      std::fprintf(stderr, "qvsim: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return !options->client.empty();
}

// name beside the program, or in the temporary folder when the program's folder is unknown.
std::string DefaultFolder(const char* program, const char* name) {
  const fs::path path(program != nullptr ? program : "");
  std::error_code ec;
  if (path.has_parent_path()) return (path.parent_path() / name).string();
  const fs::path temporary = fs::temp_directory_path(ec);
  return ((ec ? fs::path(".") : temporary) / name).string();
}

// Makes the home folder and answers its absolute path in the form the game reports it (with
// backslashes on Windows). A folder carrying our marker is emptied first, unless kept.
bool PrepareHome(const Options& options, std::string* home, std::string* error) {
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(options.home), ec).lexically_normal();
  if (ec) {
    *error = "cannot resolve " + options.home + ": " + ec.message();
    return false;
  }
  const fs::path marker = folder / kHomeMarker;
  if (fs::exists(marker, ec) && !options.keepHome) fs::remove_all(folder, ec);
  const bool fresh = !fs::exists(folder, ec);
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) {
    *error = "cannot create " + folder.string();
    return false;
  }
  if (fresh) std::ofstream(marker) << "made by qvsim; emptied at the start of each session\n";
  fs::path shown = folder;
  shown.make_preferred();
  *home = shown.string();
  while (home->size() > 1 && (home->back() == '/' || home->back() == '\\')) home->pop_back();
  return true;
}

std::string Count(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// One run of the client inside a SimGame, printing the transcript as things happen.
class Session {
 public:
  Session(ClientLibrary& client, const Options& options, const std::string& home)
      : client_(client), colors_(options.colors), start_(Clock::now()) {
    game_.SetCvar("fs_homepath", home);
    game_.observer = this;
    game_.onPrint = [](void* self, const char* text, int flags) { static_cast<Session*>(self)->OnPrint(text, flags); };
    game_.onPacket = [](void* self, const std::uint8_t* bytes, std::size_t n) {
      static_cast<Session*>(self)->OnPacket(bytes, n);
    };
  }

  sim::SimGame& Game() { return game_; }
  sim::SimServer& Server() { return server_; }
  sim::SimMaster& Master() { return master_; }

  // A packet from a master server; the game hands it over like a server's: event 13.
  void FromMaster(const std::string& what, const std::string& packet) {
    Line("master", what);
    std::vector<char> bytes(packet.begin(), packet.end());
    bytes.push_back('\0');
    const std::intptr_t result = Event(13, static_cast<std::int32_t>(packet.size()), bytes.data(), 3);
    if (result != 0) Error("cb 13", result);
  }

  // A packet from the anti-cheat server, through the game's connection: event 13.
  void FromServer(const std::string& what, const std::string& message, bool show = true) {
    const std::string frame = server_.Frame(message);
    if (show) Line("server", what + (server_.Authorized() ? " (QV_E)" : " (QV_P)"));
    std::vector<char> bytes(frame.begin(), frame.end());
    bytes.push_back('\0');
    const std::intptr_t result = Event(13, static_cast<std::int32_t>(frame.size()), bytes.data(), 3);
    if (result != 0) Error("cb 13", result);
  }
  bool Failed() const { return failed_; }
  int ElapsedMs() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }

  void Line(const char* kind, const std::string& text) {
    std::printf("%3d.%03d  %-8s %s\n", ElapsedMs() / 1000, ElapsedMs() % 1000, kind, text.c_str());
    std::fflush(stdout);
  }

  // One game frame: ca with no time limit.
  void Frame() {
    ++frames_;
    const std::intptr_t result = client_.ca(game_.Context(), 0);
    if (result != 0) Error("ca", result);
    ShowDatagrams();
  }

  std::intptr_t Event(std::int32_t code, std::int32_t length, char* data, std::int32_t retries) {
    const std::intptr_t result = client_.cb(game_.Context(), code, length, data, retries);
    ShowDatagrams();
    return result;
  }

  // Asks one of the questions whose answer is a number and shows it.
  void Ask(std::int32_t code, const char* meaning) {
    Line("host", "cb " + std::to_string(code) + " (" + meaning + ") -> " +
                     std::to_string(static_cast<long long>(Event(code, 0, nullptr, 0))));
  }

  // A console line for the client, as the game hands it over: event 14, length = strlen.
  void Console(const std::string& text) {
    Line("typed", text);
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    const std::intptr_t result = Event(14, static_cast<std::int32_t>(text.size()), line.data(), 0);
    if (result != 0) Error("cb 14", result);
  }

  // Event 51 on the text typed so far: the client appends the rest of a single match and a
  // blank, or prints the candidates. Answers the text as it now stands.
  std::string Complete(const std::string& typed) {
    char buffer[256] = {};
    typed.copy(buffer, sizeof buffer - 40);
    Event(51, 0, buffer, 0);
    return std::string(buffer);
  }

  void Join(const std::string& address) {
    Line("game", "joins " + address);
    game_.JoinServer(address);
  }

  void Leave() {
    Line("game", "leaves " + game_.ServerAddress());
    game_.LeaveServer();
  }

  // Event 18: the client derives its AuthToken from the numbers and answers its address.
  void GiveAuthNumbers(const std::string& numbers) {
    std::string text = "auth " + numbers;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const std::intptr_t result = Event(18, static_cast<std::int32_t>(text.size()), buffer.data(), 0);
    const char* token = reinterpret_cast<const char*>(result);
    authToken_ = token != nullptr ? std::string(token, strnlen(token, 32)) : std::string();
    Line("host", "cb 18 (" + numbers + ") -> AuthToken of " + std::to_string(authToken_.size()) + " characters");
  }

  void Summary() {
    Line("end", Count(frames_, "frame") + ", " + Count(game_.printed.size(), "console line") + ", " +
                    Count(game_.packets.size(), "packet") + ", " + Count(game_.datagrams.size(), "datagram") +
                    (failed_ ? ", with errors" : ""));
  }

 private:
  void OnPrint(const char* text, int flags) {
    const GameContext* context = game_.Context();
    const std::string prefix(context->messagePrefix, strnlen(context->messagePrefix, sizeof context->messagePrefix));
    std::string shown = prefix.empty() ? std::string(text) : prefix + ": " + text;
    if (!colors_) shown = StripColors(shown);
    Line(flags == 5 ? "console" : flags == 7 ? "notice" : ("flags " + std::to_string(flags)).c_str(), shown);
  }

  void OnPacket(const std::uint8_t* bytes, std::size_t n) {
    // The server reads the frame first: an acknowledgement it accepts makes its token known here,
    // so the frame is shown decoded.
    const std::size_t before = server_.received.size();
    server_.Receive(bytes, n);
    if (server_.Authorized()) authToken_ = server_.AuthToken();
    // Screenshot chunks are a kilobyte of picture each: shown by number, not byte by byte.
    const std::string* message = server_.received.size() > before ? &server_.received.back().message : nullptr;
    if (message != nullptr && message->size() >= 4 && (*message)[0] == 'H') {
      const auto* m = reinterpret_cast<const std::uint8_t*>(message->data());
      const std::string frame = bytes[3] == 'E' ? "QV_E" : "QV_P";
      Line("sent", frame + " upload chunk " + std::to_string((m[1] << 8) | m[2]) + " tag " + (*message)[3] + ", " +
                       std::to_string(message->size() - 4) + " bytes");
      return;
    }
    Line("sent", DescribeFrame(bytes, n, authToken_));
  }

  void ShowDatagrams() {
    for (; datagramsShown_ < game_.datagrams.size(); ++datagramsShown_) {
      const sim::Datagram& d = game_.datagrams[datagramsShown_];
      Line("sendto", d.address + ":" + std::to_string(d.port) + " " + QuoteBytes(d.bytes.data(), d.bytes.size()) +
                         " (" + std::to_string(d.bytes.size()) + " bytes)");
      // The master at that address reads it: a master request carries the nonce of its replies.
      if (master_.Receive(d.address, d.port, d.bytes)) {
        const sim::MasterRequest& r = master_.requests.back();
        Line("master", "request '" + std::string(1, r.letter) + "' with a MasterNonce of " +
                           std::to_string(r.nonce.size()) + " characters; replies are scrambled with it");
      }
    }
  }

  void Error(const char* call, std::intptr_t result) {
    failed_ = true;
    const char* text = reinterpret_cast<const char*>(result);
    Line("error", std::string(call) + " -> '" + std::string(text, strnlen(text, 256)) + "'");
  }

  ClientLibrary& client_;
  sim::SimGame game_;
  sim::SimServer server_;
  sim::SimMaster master_;
  bool colors_;
  Clock::time_point start_;
  std::string authToken_;
  std::size_t datagramsShown_ = 0;
  std::size_t frames_ = 0;
  bool failed_ = false;
};

// Runs frames on a steady 16 ms beat until the session clock reaches untilMs; before each frame,
// work() may act on the game.
void RunFrames(Session& session, int untilMs, const std::function<bool()>& work = nullptr) {
  auto next = Clock::now();
  while (session.ElapsedMs() < untilMs) {
    if (work && !work()) return;
    session.Frame();
    next += std::chrono::milliseconds(kFrameMs);
    std::this_thread::sleep_until(next);
  }
}

struct Step {
  int atMs;
  std::function<void(Session&)> action;
};

int CountStarting(const sim::SimGame& game, const std::string& prefix) {
  int n = 0;
  for (const sim::PrintedLine& line : game.printed) n += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// The screenshot part of the script: the player's own screenshot and a server's request go the
// whole way (capture, stamp, PNG, upload, storage) while frames run; then the files the server
// received and those the client saved are copied into the shots folder, which the transcript
// names. Without a display the capture gives up after its fourth attempt: the pictures are black
// with the capture's report under them.
void RunScreenshots(Session& session, const std::string& home, const std::string& shots) {
  session.Console("qv_SsSave 1");
  session.Console("qv_GetSs");
  // The request's check number, XORed with the hello's third number, must give an even quotient
  // by 29: the third number itself gives 0.
  const std::int32_t secret = session.Game().Context()->authNumbers[2];
  session.FromServer("screenshot request", "I0 " + std::to_string(static_cast<std::uint32_t>(secret)) + " 7 320 240");
  const sim::SimServer& server = session.Server();
  const int deadline = session.ElapsedMs() + 30000;
  RunFrames(session, deadline, [&] {
    const bool uploaded = !server.uploads.empty() && server.uploads.back().complete;
    return !(uploaded && CountStarting(session.Game(), "Screenshot saved to ") >= 2);
  });

  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(shots), ec).lexically_normal();
  fs::create_directories(folder, ec);
  std::vector<std::string> written;
  for (const sim::ReceivedUpload& up : server.uploads) {
    const std::string name = "server-" + up.name;
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(up.data.data()),
                                                          static_cast<std::streamsize>(up.data.size()));
    written.push_back(name + (up.digestMatches ? " (MD5 ok)" : up.complete ? " (MD5 MISMATCH)" : " (incomplete)"));
  }
  for (const auto& entry : fs::directory_iterator(fs::path(home) / "qv" / "scrnshot", ec)) {
    if (entry.path().extension() != ".png") continue;
    const std::string name = "client-" + entry.path().filename().string();
    fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing, ec);
    written.push_back(name);
  }
  std::string list;
  for (const std::string& w : written) list += (list.empty() ? "" : ", ") + w;
  session.Line("shots", folder.string() + ": " + (list.empty() ? "no screenshots" : list));
}

// The master's side of the scripted session. Its packets go out only once a request has told it
// the MasterNonce; then the list file shows the records the client took.
void SendMasterUpdates(Session& session, const std::string& home) {
  sim::SimMaster& master = session.Master();
  if (master.requests.empty()) {
    session.Line("master", "no request has arrived; nothing to answer");
    return;
  }
  session.FromMaster("'1' list update: client 1.034 published by slot 2",
                     master.ListPacket(sim::SimMaster::MasterLine(2, "qvmaster1", 24305, 0) +
                                       sim::SimMaster::ModuleRecordLine('C', 'W', 1034, "client module 1.034")));
  sim::SimMaster::Transfer transfer;
  transfer.id = 1;
  transfer.name = "qvmaster.lst";
  transfer.compressed = true;
  transfer.content = sim::SimMaster::MasterLine(3, "qvmaster2", 24305, 0) +
                     sim::SimMaster::ModuleRecordLine('A', 'W', 7, "agent module 7");
  const std::vector<std::string> packets = master.TransferPackets(transfer);
  const std::string stored = sim::SimMaster::StoredBytes(transfer);
  for (std::size_t i = 0; i < packets.size(); ++i)
    session.FromMaster(i == 0 ? "'C' transfer " + transfer.name + ": header, " + std::to_string(transfer.content.size()) +
                                    " bytes packed into " + std::to_string(stored.size())
                              : "'C' transfer block " + std::to_string(i - 1),
                       packets[i]);
  RunFrames(session, session.ElapsedMs() + 300);
  std::ifstream file(fs::path(home) / "qv" / "qvcl.db", std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("<p> F", 0) == 0) session.Line("file", "qvcl.db: " + line.substr(0, 60) + "...");
  }
}

// The agent version the server requires in the update step; the test agent reports the game's
// cvar test_agent_version.
constexpr std::int32_t kNewAgentVersion = 8;

// Before start-up: the master list publishes the new agent version (as a master's list would).
void PublishAgent(const std::string& home, const std::string& agent) {
  std::error_code ec;
  fs::create_directories(fs::path(home) / "qv", ec);
  std::ofstream(fs::path(home) / "qv" / "qvcl.db", std::ios::binary)
      << "<p> S 2 QVMASTER1 24305 0\r\n" << sim::ModuleRecordLine('A', kNewAgentVersion, agent) << "\r\n"
      << "<p> S 3 QVMASTER2 24305 0\r\n<p> S 4 QVMASTER3 24305 0\r\n<p> S 5 QVMASTER4 24305 0\r\n";
}

// The server moves on to a newer agent: its hello requires it, the client asks for the
// container, the server sends it, the next hello has the client unpack, verify, install and load
// it over the following frames, and the hello after that authorizes the client again.
void RunAgentUpdate(Session& session, const std::string& home, const std::string& agent) {
  session.Line("server", "requires agent " + std::to_string(kNewAgentVersion) + " from now on; its container is " +
                             std::to_string(sim::PackModule(agent).size()) + " bytes");
  session.Server().PublishContainer('A', kNewAgentVersion, sim::PackModule(agent));
  sim::SimServer::Hello hello;
  hello.requiredAgent = kNewAgentVersion;
  session.FromServer("hello requiring agent " + std::to_string(kNewAgentVersion), session.Server().HelloMessage(hello));
  RunFrames(session, session.ElapsedMs() + 400);
  const std::vector<std::string> transfer = session.Server().TakeOutbox();
  if (transfer.empty()) session.Line("server", "the client asked for no container");
  // The chunks go at the pace of a connection: a batch, then frames in which the client drains it.
  constexpr std::size_t kBatch = 100;
  for (std::size_t i = 0; i < transfer.size(); ++i) {
    const std::string& message = transfer[i];
    if (message[0] == 'G') {
      session.FromServer("file transfer '" + message.substr(1) + "'", message);
      session.Line("server", "file chunks 0 to " + std::to_string(transfer.size() - 2) + ", 1024 bytes each but the last");
    } else {
      session.FromServer("", message, false);
    }
    if (i % kBatch == kBatch - 1) RunFrames(session, session.ElapsedMs() + 300);
  }
  RunFrames(session, session.ElapsedMs() + 400);
  session.FromServer("hello requiring agent " + std::to_string(kNewAgentVersion), session.Server().HelloMessage(hello));
  RunFrames(session, session.ElapsedMs() + 400);
  // The installation takes a slice of each working frame: frames run until the installed agent
  // has been loaded (the test agent records each load of its file beside it).
  const fs::path loaded = fs::path(home) / "qv" / "qvag.dll.loaded";
  RunFrames(session, session.ElapsedMs() + 10000, [&] { return !fs::exists(loaded); });
  std::ifstream installed(fs::path(home) / "qv" / "qvag.dll", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(installed)), std::istreambuf_iterator<char>());
  session.Line("home", bytes == agent ? "qv" + std::string(1, fs::path::preferred_separator) +
                                            "qvag.dll is the published agent " + std::to_string(kNewAgentVersion) +
                                            " (" + std::to_string(bytes.size()) + " bytes)"
                                      : "qvag.dll is NOT the published agent");
  session.Console("qv_ver");
  session.FromServer("hello requiring agent " + std::to_string(kNewAgentVersion), session.Server().HelloMessage(hello));
  RunFrames(session, session.ElapsedMs() + 400);
  session.Line("server", session.Server().Authorized() ? "client authorized with agent " + std::to_string(kNewAgentVersion)
                                                      : "client NOT authorized");
}

void RunScript(Session& session, const std::string& home, const std::string& shots, const std::string& agent) {
  session.Ask(17, "version");
  session.Ask(19, "capabilities");
  session.Ask(119, "enabled state");
  sim::SimServer::Hello hello;
  hello.requiredAgent = 0;  // the simulated game ships no agent module
  const std::vector<Step> script = {
      {300, [](Session& s) { s.Join(kServerAddress); }},
      {500, [](Session& s) { s.Console("qv_ver"); }},
      {700, [](Session& s) { s.Console("qv_verx"); }},
      // Settings: shown, changed, written to qvcl.cfg, changed again and loaded back.
      {900, [](Session& s) { s.Console("qv_Sleep"); }},
      {1000, [](Session& s) { s.Console("qv_sleep 80"); }},
      {1100, [](Session& s) { s.Console("qv_LogPw secret"); }},
      {1200, [](Session& s) { s.Console("qv_SsOptions 320 240"); }},
      {1300, [](Session& s) { s.Console("qv_WriteCfg"); }},
      {1500, [](Session& s) { s.Console("qv_Sleep 200"); }},
      {1600, [](Session& s) { s.Console("qv_Load"); }},
      {1900, [](Session& s) { s.Console("qv_Sleep"); }},
      // A registered name, added and listed.
      {2100, [](Session& s) { s.Console("qv_RegNameFull SimPlayer hunter2"); }},
      {2300, [](Session& s) { s.Console("qv_RegNameList"); }},
      // The server greets the client; matching versions authorize it and later traffic is QV_E.
      {2600, [hello](Session& s) { s.FromServer("hello", s.Server().HelloMessage(hello)); }},
      {3000, [](Session& s) { s.Console("qv_Plist"); }},
      // A rule set that the simulated game breaks: cl_maxfps must stay inside 30 to 125.
      {3200, [](Session& s) {
         s.Game().SetCvar("cl_maxfps", "333");
         s.Line("game", "set cl_maxfps \"333\"");
         s.FromServer("cvar rules", "K1 cl_maxfps in 30 125\n2 name exclude CHEAT\n2\n");
       }},
      // The master contact made due at once, and the master's answers: a '1' list update with a
      // client record, then a compressed master transfer of a list that adds an agent record.
      {3400, [](Session& s) { s.Console("QV_NEXTMASTER"); }},
      {3800, [home](Session& s) { SendMasterUpdates(s, home); }},
      {4200, [](Session& s) { s.Console("qv_CvarList"); }},
      // The server asks for a cvar value.
      {4500, [](Session& s) { s.FromServer("cvar query", std::string("BAname")); }},
  };
  std::size_t nextStep = 0;
  RunFrames(session, 4800, [&] {
    while (nextStep < script.size() && script[nextStep].atMs <= session.ElapsedMs()) script[nextStep++].action(session);
    return true;
  });
  if (!agent.empty()) RunAgentUpdate(session, home, agent);
  RunScreenshots(session, home, shots);
  session.Leave();
  RunFrames(session, session.ElapsedMs() + 300);
  session.Ask(119, "enabled state");
  RunFrames(session, session.ElapsedMs() + 200);
}

// A simulator control line ('/' first). Answers false for an unknown one.
bool Control(Session& session, const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (verb == "/join") {
    session.Join(rest.empty() ? kServerAddress : rest);
  } else if (verb == "/leave") {
    session.Leave();
  } else if (verb == "/set") {
    const std::size_t split = rest.find(' ');
    if (rest.empty()) return false;
    const std::string name = rest.substr(0, split);
    const std::string value = split == std::string::npos ? std::string() : rest.substr(split + 1);
    session.Game().SetCvar(name, value);
    session.Line("game", "set " + name + " \"" + value + "\"");
  } else if (verb == "/auth") {
    session.GiveAuthNumbers(rest);
  } else if (verb == "/help") {
    std::fputs(kInteractiveHelp, stdout);
  } else {
    return false;
  }
  return true;
}

void RunInteractive(Session& session) {
  std::fputs("qvsim: type console lines for the client; /help lists the simulator controls\n", stdout);
  ConsoleInput input;
  bool quit = false;
  RunFrames(session, 0x7FFFFFFF, [&] {
    // One item per frame, so that each one has been seen by the client before the next.
    InputItem item;
    if (input.Take(&item)) {
      const std::string& line = item.text;
      if (item.complete) {
        input.Completed(session.Complete(line));
      } else if (line == "quit") {
        quit = true;
      } else if (!line.empty() && line[0] == '/') {
        if (!Control(session, line)) session.Line("host", "unknown control " + line + " (/help lists them)");
      } else if (!line.empty()) {
        session.Console(line);
      }
    }
    return !quit && !input.Ended();
  });
  // Let the client finish the last line before the session ends.
  RunFrames(session, session.ElapsedMs() + 300);
}

int Main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.home.empty()) options.home = DefaultFolder(argv[0], kDefaultHome);
  if (options.shots.empty()) options.shots = DefaultFolder(argv[0], kDefaultShots);
  std::string home, error;
  if (!PrepareHome(options, &home, &error)) {
    std::fprintf(stderr, "qvsim: %s\n", error.c_str());
    return 2;
  }
  ClientLibrary client;
  if (!client.Load(options.client, &error)) {
    std::fprintf(stderr, "qvsim: cannot load %s: %s\n", options.client.c_str(), error.c_str());
    return 2;
  }
  std::printf("qvsim: client %s, fs_homepath %s%s\n", options.client.c_str(), home.c_str(),
              options.colors ? "" : ", colour codes removed");
  std::string agent;
  if (!options.agent.empty()) {
    std::ifstream in(options.agent, std::ios::binary);
    agent.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (agent.empty()) {
      std::fprintf(stderr, "qvsim: cannot read the agent %s\n", options.agent.c_str());
      return 2;
    }
    PublishAgent(home, agent);
    std::printf("qvsim: qvcl.db publishes agent %d: %s\n", kNewAgentVersion,
                sim::ModuleRecordLine('A', kNewAgentVersion, agent).c_str());
  }
  bool failed = false;
  {
    Session session(client, options, home);
    if (options.interactive) {
      RunInteractive(session);
    } else {
      if (!agent.empty()) session.Game().SetCvar("test_agent_version", std::to_string(kNewAgentVersion));
      RunScript(session, home, options.shots, agent);
    }
    session.Summary();
    failed = session.Failed();
  }
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace qv::tools

int main(int argc, char** argv) { return qv::tools::Main(argc, argv); }
