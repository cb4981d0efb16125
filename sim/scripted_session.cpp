#include "sim/scripted_session.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "sim/frame_text.h"
#include "sim/module_pack.h"
#include "sim/packet_roads.h"

namespace qv::sim {

namespace fs = std::filesystem;

namespace {

struct Step {
  int atMs;
  std::function<void(ScriptedSession&)> action;
};

}  // namespace

ScriptedSession::ScriptedSession(SessionDriver& driver, const SessionOptions& options)
    : driver_(driver), options_(options) {
  game_.SetCvar("fs_homepath", options.home);
  if (!options.agent.empty()) game_.SetCvar("test_agent_version", std::to_string(kSessionAgentVersion));
  game_.observer = this;
  game_.onPrint = [](void* self, const char* text, int flags) {
    static_cast<ScriptedSession*>(self)->OnPrint(text, flags);
  };
  game_.onPacket = [](void* self, const std::uint8_t* bytes, std::size_t n) {
    static_cast<ScriptedSession*>(self)->OnPacket(bytes, n);
  };
}

void ScriptedSession::Line(const char* kind, const std::string& text) {
  if (driver_.Transcribing()) driver_.Line(kind, text);
}

void ScriptedSession::FromMaster(const std::string& what, const std::string& packet) {
  Line("master", what);
  if (!MasterDatagramKind(packet)) {
    Line("game", "dropped a master datagram not of a master's kinds");
    return;
  }
  std::vector<char> bytes(packet.begin(), packet.end());
  bytes.push_back('\0');
  const std::intptr_t result = Event(QV_CB_PACKET, static_cast<std::int32_t>(packet.size()), bytes.data(), 3);
  if (result != 0) Error("cb 13", result);
}

void ScriptedSession::FromServer(const std::string& what, const std::string& message, bool show) {
  const std::string frame = server_.Frame(message);
  if (show) Line("server", what + (server_.Authorized() ? " (QV_E)" : " (QV_P)"));
  if (!ServerChannelKind(frame)) {
    Line("game", "dropped a server packet not of the server's kinds");
    return;
  }
  std::vector<char> bytes(frame.begin(), frame.end());
  bytes.push_back('\0');
  const std::intptr_t result = Event(QV_CB_PACKET, static_cast<std::int32_t>(frame.size()), bytes.data(), 3);
  if (result != 0) Error("cb 13", result);
}

void ScriptedSession::Frame() {
  ++frames_;
  const std::intptr_t result = driver_.Frame(game_.Context(), 0);
  if (result != 0) Error("ca", result);
  ShowDatagrams();
}

void ScriptedSession::RunFrames(int untilMs, const std::function<bool()>& work) {
  while (ElapsedMs() < untilMs) {
    if (work && !work()) return;
    Frame();
    driver_.NextBeat();
  }
}

std::intptr_t ScriptedSession::Event(std::int32_t code, std::int32_t length, char* data, std::int32_t retries) {
  const std::intptr_t result = driver_.Event(game_.Context(), code, length, data, retries);
  ShowDatagrams();
  return result;
}

void ScriptedSession::Ask(std::int32_t code, const char* meaning) {
  const std::intptr_t answer = Event(code, 0, nullptr, 0);
  Line("host",
       "cb " + std::to_string(code) + " (" + meaning + ") -> " + std::to_string(static_cast<long long>(answer)));
}

void ScriptedSession::Console(const std::string& text) {
  Line("typed", text);
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  const std::intptr_t result = Event(QV_CB_CONSOLE_LINE, static_cast<std::int32_t>(text.size()), line.data(), 0);
  if (result != 0) Error("cb 14", result);
}

std::string ScriptedSession::Complete(const std::string& typed) {
  char buffer[256] = {};
  typed.copy(buffer, sizeof buffer - 40);
  Event(QV_CB_COMPLETE, 0, buffer, 0);
  return std::string(buffer);
}

void ScriptedSession::Join(const std::string& address) {
  Line("game", "joins " + address);
  game_.JoinServer(address);
}

void ScriptedSession::Leave() {
  Line("game", "leaves " + game_.ServerAddress());
  game_.LeaveServer();
}

void ScriptedSession::GiveAuthNumbers(const std::string& numbers) {
  std::string text = "auth " + numbers;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const std::intptr_t result = Event(QV_CB_AUTH_TOKEN, static_cast<std::int32_t>(text.size()), buffer.data(), 0);
  const char* token = reinterpret_cast<const char*>(result);
  authToken_ = token != nullptr ? std::string(token, strnlen(token, 32)) : std::string();
  Line("host", "cb 18 (" + numbers + ") -> AuthToken of " + std::to_string(authToken_.size()) + " characters");
}

namespace {
std::string Count(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }
}  // namespace

void ScriptedSession::Summary() {
  Line("end", Count(frames_, "frame") + ", " + Count(game_.printed.size(), "console line") + ", " +
                  Count(game_.packets.size(), "packet") + ", " + Count(game_.datagrams.size(), "datagram") +
                  (failed_ ? ", with errors" : ""));
}

int ScriptedSession::CountPrinted(const std::string& prefix) const {
  int n = 0;
  for (const PrintedLine& line : game_.printed) n += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

void ScriptedSession::OnPrint(const char* text, int flags) {
  if (!driver_.Transcribing()) return;
  const GameContext* context = game_.Context();
  const std::string prefix(context->messagePrefix, strnlen(context->messagePrefix, sizeof context->messagePrefix));
  std::string shown = prefix.empty() ? std::string(text) : prefix + ": " + text;
  if (!options_.colors) shown = StripColors(shown);
  Line(flags == QV_PRINT_ORDINARY    ? "console"
       : flags == QV_PRINT_SET_APART ? "notice"
                                     : ("flags " + std::to_string(flags)).c_str(),
       shown);
}

void ScriptedSession::OnPacket(const std::uint8_t* bytes, std::size_t n) {
  // The server reads the frame first: an acknowledgement it accepts makes its token known here,
  // so the frame is shown decoded.
  const std::size_t before = server_.received.size();
  server_.Receive(bytes, n);
  if (server_.Authorized()) authToken_ = server_.AuthToken();
  if (!driver_.Transcribing()) return;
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

void ScriptedSession::ShowDatagrams() {
  for (; datagramsShown_ < game_.datagrams.size(); ++datagramsShown_) {
    const Datagram& d = game_.datagrams[datagramsShown_];
    if (driver_.Transcribing())
      Line("sendto", d.address + ":" + std::to_string(d.port) + " " + QuoteBytes(d.bytes.data(), d.bytes.size()) +
                         " (" + std::to_string(d.bytes.size()) + " bytes)");
    // The master at that address reads it: a master request carries the nonce of its replies.
    if (master_.Receive(d.address, d.port, d.bytes)) {
      const MasterRequest& r = master_.requests.back();
      Line("master", "request '" + std::string(1, r.letter) + "' with a MasterNonce of " +
                         std::to_string(r.nonce.size()) + " characters; replies are scrambled with it");
    }
  }
}

void ScriptedSession::Error(const char* call, std::intptr_t result) {
  failed_ = true;
  const char* text = reinterpret_cast<const char*>(result);
  Line("error", std::string(call) + " -> '" + std::string(text, strnlen(text, 256)) + "'");
}

// The player's own screenshot and a server's request go the whole way (capture, stamp, PNG,
// upload, storage) while frames run. Without a display the capture gives up after its fourth
// attempt: the pictures are black with the capture's report under them.
void ScriptedSession::RunScreenshots() {
  Console("qv_SsSave 1");
  Console("qv_GetSs");
  // The request's check number, XORed with the hello's third number, must give an even quotient
  // by 29: the third number itself gives 0.
  const std::int32_t secret = game_.Context()->authNumbers[2];
  FromServer("screenshot request", "I0 " + std::to_string(static_cast<std::uint32_t>(secret)) + " 7 320 240");
  const std::size_t uploadsBefore = server_.uploads.size();
  const int savedBefore = CountPrinted("Screenshot saved to ");
  RunFrames(ElapsedMs() + 30000, [&] {
    const bool uploaded = server_.uploads.size() > uploadsBefore && server_.uploads.back().complete;
    return !(uploaded && CountPrinted("Screenshot saved to ") >= savedBefore + 2);
  });
  if (options_.shots.empty()) return;

  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(options_.shots), ec).lexically_normal();
  fs::create_directories(folder, ec);
  std::vector<std::string> written;
  for (const ReceivedUpload& up : server_.uploads) {
    const std::string name = "server-" + up.name;
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(up.data.data()), static_cast<std::streamsize>(up.data.size()));
    written.push_back(name + (up.digestMatches ? " (MD5 ok)" : up.complete ? " (MD5 MISMATCH)" : " (incomplete)"));
  }
  for (const auto& entry : fs::directory_iterator(fs::path(options_.home) / "qv" / "scrnshot", ec)) {
    if (entry.path().extension() != ".png") continue;
    const std::string name = "client-" + entry.path().filename().string();
    fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing, ec);
    written.push_back(name);
  }
  std::string list;
  for (const std::string& w : written) list += (list.empty() ? "" : ", ") + w;
  Line("shots", folder.string() + ": " + (list.empty() ? "no screenshots" : list));
}

// The master's side of the script. Its packets go out only once a request has told it the
// MasterNonce; then the list file shows the records the client took.
void ScriptedSession::SendMasterUpdates() {
  if (master_.requests.empty()) {
    Line("master", "no request has arrived; nothing to answer");
    return;
  }
  FromMaster("'1' list update: client 1.034 published by slot 2",
             master_.ListPacket(SimMaster::MasterLine(2, "qvmaster1", 24305, 0) +
                                SimMaster::ModuleRecordLine('C', 'W', 1034, "client module 1.034")));
  SimMaster::Transfer transfer;
  transfer.id = 1;
  transfer.name = "qvmaster.lst";
  transfer.compressed = true;
  transfer.content =
      SimMaster::MasterLine(3, "qvmaster2", 24305, 0) + SimMaster::ModuleRecordLine('A', 'W', 7, "agent module 7");
  const std::vector<std::string> packets = master_.TransferPackets(transfer);
  const std::string stored = SimMaster::StoredBytes(transfer);
  for (std::size_t i = 0; i < packets.size(); ++i)
    FromMaster(i == 0 ? "'C' transfer " + transfer.name + ": header, " + std::to_string(transfer.content.size()) +
                            " bytes packed into " + std::to_string(stored.size())
                      : "'C' transfer block " + std::to_string(i - 1),
               packets[i]);
  RunFrames(ElapsedMs() + 300);
  if (!driver_.Transcribing()) return;
  std::ifstream file(fs::path(options_.home) / "qv" / "qvcl.db", std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("<p> F", 0) == 0) Line("file", "qvcl.db: " + line.substr(0, 60) + "...");
  }
}

// The server moves on to a newer agent: its hello requires it, the client asks for the
// container, the server sends it, the next hello has the client unpack, verify, install and load
// it over the following frames, and the hello after that authorizes the client again.
void ScriptedSession::RunAgentUpdate() {
  const std::string& agent = options_.agent;
  std::string container = PackModule(agent);
  if (options_.signModules) container = SignContainer(container, options_.publisher, 'A', kSessionAgentVersion, agent);
  Line("server", "requires agent " + std::to_string(kSessionAgentVersion) + " from now on; its container is " +
                     std::to_string(container.size()) + " bytes" +
                     (options_.signModules ? ", signed by the publisher key" : ""));
  server_.PublishContainer('A', kSessionAgentVersion, container);
  SimServer::Hello hello;
  hello.requiredAgent = kSessionAgentVersion;
  const std::string helloWhat = "hello requiring agent " + std::to_string(kSessionAgentVersion);
  FromServer(helloWhat, server_.HelloMessage(hello));
  RunFrames(ElapsedMs() + 400);
  const std::vector<std::string> transfer = server_.TakeOutbox();
  if (transfer.empty()) Line("server", "the client asked for no container");
  // The chunks go at the pace of a connection: a batch, then frames in which the client drains it.
  constexpr std::size_t kBatch = 100;
  for (std::size_t i = 0; i < transfer.size(); ++i) {
    const std::string& message = transfer[i];
    if (message[0] == 'G') {
      FromServer("file transfer '" + message.substr(1) + "'", message);
      Line("server", "file chunks 0 to " + std::to_string(transfer.size() - 2) + ", 1024 bytes each but the last");
    } else {
      FromServer("", message, false);
    }
    if (i % kBatch == kBatch - 1) RunFrames(ElapsedMs() + 300);
  }
  RunFrames(ElapsedMs() + 400);
  FromServer(helloWhat, server_.HelloMessage(hello));
  RunFrames(ElapsedMs() + 400);
  // The installation takes a slice of each working frame: frames run until the installed agent
  // has been loaded (the test agent records each load of its file beside it).
  const fs::path loaded = fs::path(options_.home) / "qv" / "qvag.dll.loaded";
  std::error_code ec;
  RunFrames(ElapsedMs() + 10000, [&] { return !fs::exists(loaded, ec); });
  std::ifstream installed(fs::path(options_.home) / "qv" / "qvag.dll", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(installed)), std::istreambuf_iterator<char>());
  Line("home", bytes == agent
                   ? "qv" + std::string(1, fs::path::preferred_separator) + "qvag.dll is the published agent " +
                         std::to_string(kSessionAgentVersion) + " (" + std::to_string(bytes.size()) + " bytes)"
                   : "qvag.dll is NOT the published agent");
  Console("qv_ver");
  FromServer(helloWhat, server_.HelloMessage(hello));
  RunFrames(ElapsedMs() + 400);
  Line("server", server_.Authorized() ? "client authorized with agent " + std::to_string(kSessionAgentVersion)
                                      : "client NOT authorized");
}

void ScriptedSession::RunScript() {
  Ask(QV_CB_VERSION, "version");
  Ask(QV_CB_FIXED_19, "capabilities");
  Ask(QV_CB_ENABLE_STATE, "enabled state");
  SimServer::Hello hello;
  hello.requiredAgent = 0;  // the simulated game ships no agent module
  const std::vector<Step> script = {
      {300, [](ScriptedSession& s) { s.Join(kSessionServerAddress); }},
      {500, [](ScriptedSession& s) { s.Console("qv_ver"); }},
      {700, [](ScriptedSession& s) { s.Console("qv_verx"); }},
      // Settings: shown, changed, written to qvcl.cfg, changed again and loaded back.
      {900, [](ScriptedSession& s) { s.Console("qv_Sleep"); }},
      {1000, [](ScriptedSession& s) { s.Console("qv_sleep 80"); }},
      {1100, [](ScriptedSession& s) { s.Console("qv_LogPw secret"); }},
      {1200, [](ScriptedSession& s) { s.Console("qv_SsOptions 320 240"); }},
      {1300, [](ScriptedSession& s) { s.Console("qv_WriteCfg"); }},
      {1500, [](ScriptedSession& s) { s.Console("qv_Sleep 200"); }},
      {1600, [](ScriptedSession& s) { s.Console("qv_Load"); }},
      {1900, [](ScriptedSession& s) { s.Console("qv_Sleep"); }},
      // A registered name, added and listed.
      {2100, [](ScriptedSession& s) { s.Console("qv_RegNameFull SimPlayer hunter2"); }},
      {2300, [](ScriptedSession& s) { s.Console("qv_RegNameList"); }},
      // The server greets the client; matching versions authorize it and later traffic is QV_E.
      {2600, [hello](ScriptedSession& s) { s.FromServer("hello", s.Server().HelloMessage(hello)); }},
      {3000, [](ScriptedSession& s) { s.Console("qv_Plist"); }},
      // A rule set of five that the simulated game breaks once: cl_maxfps must stay inside 30 to
      // 125 (texts in capitals: the client upper-cases the value, not the rule). Five rules
      // outgrow the table's first block of four.
      {3200,
       [](ScriptedSession& s) {
         s.Game().SetCvar("cl_maxfps", "333");
         s.Line("game", "set cl_maxfps \"333\"");
         s.FromServer("cvar rules",
                      "K1 cl_maxfps in 30 125\n2 name exclude CHEAT\n3 version include SIMGAME\n"
                      "4 cl_quorvex in 1 1\n5 name exclude AIMBOT\n5\n");
       }},
      // The master contact made due at once, and the master's answers: a '1' list update with a
      // client record, then a compressed master transfer of a list that adds an agent record.
      {3400, [](ScriptedSession& s) { s.Console("QV_NEXTMASTER"); }},
      {3800, [](ScriptedSession& s) { s.SendMasterUpdates(); }},
      {4200, [](ScriptedSession& s) { s.Console("qv_CvarList"); }},
      // The server asks for a cvar value.
      {4500, [](ScriptedSession& s) { s.FromServer("cvar query", std::string("BAname")); }},
  };
  std::size_t nextStep = 0;
  RunFrames(4800, [&] {
    while (nextStep < script.size() && script[nextStep].atMs <= ElapsedMs()) script[nextStep++].action(*this);
    return true;
  });
  if (!options_.agent.empty()) RunAgentUpdate();
  RunScreenshots();
  Leave();
  RunFrames(ElapsedMs() + 300);
  Ask(QV_CB_ENABLE_STATE, "enabled state");
  RunFrames(ElapsedMs() + 200);
}

void PublishSessionAgent(const std::string& home, const std::string& agent) {
  std::error_code ec;
  fs::create_directories(fs::path(home) / "qv", ec);
  std::ofstream(fs::path(home) / "qv" / "qvcl.db", std::ios::binary)
      << "<p> S 2 QVMASTER1 24305 0\r\n"
      << ModuleRecordLine('A', kSessionAgentVersion, agent) << "\r\n"
      << "<p> S 3 QVMASTER2 24305 0\r\n<p> S 4 QVMASTER3 24305 0\r\n<p> S 5 QVMASTER4 24305 0\r\n";
}

}  // namespace qv::sim
