// qvsim: runs the built client library inside the simulated game and prints what a player would
// see on the console, together with the packets the client sent.
//
//   qvsim --client PATH [--agent PATH] [--sign KEYFILE] [--home DIR] [--keep-home] [--shots DIR] [--colors]
//   [--interactive] qvsim --help
//
// The default is the scripted session of sim/scripted_session.h: start-up, joining a server, a
// few console lines, a player's screenshot and a server's screenshot request, leaving the server.
// The PNG files that the server received and that the client saved are copied into the --shots
// folder. --interactive hands every line typed on standard input to the client as a console line
// while frames run in real time; lines starting with '/' steer the simulated game.
#include <algorithm>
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
#include "command_line.h"
#include "console_input.h"
#include "quorvex/game_context.h"
#include "sim/module_pack.h"
#include "sim/scripted_session.h"

namespace qv::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The default folders are made beside the program (in the build tree), or in the system's
// temporary folder when the program was started without a folder; never in the current one.
constexpr const char* kDefaultHome = "qvsim-home";
constexpr const char* kDefaultShots = "qvsim-screenshots";
// Left in every home folder this tool creates, so that it only ever empties its own folders.
constexpr const char* kHomeMarker = ".qvsim-home";

const char kUsage[] =
    "usage: qvsim --client PATH [--agent PATH] [--sign KEYFILE] [--home DIR] [--keep-home] [--shots DIR]\n"
    "             [--colors] [--interactive]\n"
    "       qvsim --help\n"
    "  --help          this text, then exit 0\n"
    "  --client PATH   the built client library (libqvcl.so, qvcl.dll)\n"
    "  --agent PATH    an agent module (the test agent) that the server requires as a newer version\n"
    "                  halfway through the scripted session\n"
    "  --sign KEYFILE  the server signs the agent's container with this publisher key (qvpack --keygen)\n"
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
  std::string signKey;  // publisher key file; empty: containers go unsigned
  std::string home;     // empty: the default folder
  std::string shots;
  bool keepHome = false;
  bool colors = false;
  bool interactive = false;
};

// The options into options; otherwise the help printed or the fault named, and the exit status in
// *status.
bool ParseOptions(int argc, char** argv, Options* options, int* status) {
  CommandLine line("qvsim", kUsage, argc, argv,
                   {{"--client", true},
                    {"--agent", true},
                    {"--sign", true},
                    {"--home", true},
                    {"--shots", true},
                    {"--keep-home", false},
                    {"--colors", false},
                    {"--interactive", false}});
  while (line.Next()) {
    if (line.Is("--client")) options->client = line.Value();
    if (line.Is("--agent")) options->agent = line.Value();
    if (line.Is("--sign")) options->signKey = line.Value();
    if (line.Is("--home")) options->home = line.Value();
    if (line.Is("--shots")) options->shots = line.Value();
    options->keepHome = options->keepHome || line.Is("--keep-home");
    options->colors = options->colors || line.Is("--colors");
    options->interactive = options->interactive || line.Is("--interactive");
  }
  if (!line.Stopped() && options->client.empty()) line.Fault("--client PATH is required");
  *status = line.Status();
  return !line.Stopped();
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

// The built library in real time: cb and ca through its exports, frames on a steady beat of
// the wall clock, the transcript on standard output as things happen.
class LibraryDriver : public sim::SessionDriver {
 public:
  explicit LibraryDriver(ClientLibrary& client) : client_(client), start_(Clock::now()), next_(start_) {}

  std::intptr_t Event(GameContext* context, std::int32_t code, std::int32_t length, char* data,
                      std::int32_t retries) override {
    return client_.cb(context, code, length, data, retries);
  }
  std::intptr_t Frame(GameContext* context, std::int32_t budget) override { return client_.ca(context, budget); }
  int ElapsedMs() override {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  void NextBeat() override {
    // A frame that took longer than a beat moves the beat on instead of hurrying the next ones.
    next_ = std::max(next_ + std::chrono::milliseconds(sim::kSessionFrameMs), Clock::now());
    std::this_thread::sleep_until(next_);
  }
  void Line(const std::string& kind, const std::string& text) override {
    const int ms = ElapsedMs();
    std::printf("%3d.%03d  %-8s %s\n", ms / 1000, ms % 1000, kind.c_str(), text.c_str());
    std::fflush(stdout);
  }

 private:
  ClientLibrary& client_;
  Clock::time_point start_;
  Clock::time_point next_;
};

using Session = sim::ScriptedSession;

// A simulator control line ('/' first). Answers false for an unknown one.
bool Control(Session& session, const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (verb == "/join") {
    session.Join(rest.empty() ? sim::kSessionServerAddress : rest);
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
  session.RunFrames(0x7FFFFFFF, [&] {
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
  session.RunFrames(session.ElapsedMs() + 300);
}

int Main(int argc, char** argv) {
  Options options;
  if (int status = 0; !ParseOptions(argc, argv, &options, &status)) return status;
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
    sim::PublishSessionAgent(home, agent);
    std::printf("qvsim: qvcl.db publishes agent %d: %s\n", sim::kSessionAgentVersion,
                sim::ModuleRecordLine('A', sim::kSessionAgentVersion, agent).c_str());
  }
  sim::PublisherKeyPair publisher;
  if (!options.signKey.empty()) {
    std::ifstream in(options.signKey, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!sim::ParseKeyFile(text, &publisher)) {
      std::fprintf(stderr, "qvsim: %s is not a publisher key file\n", options.signKey.c_str());
      return 2;
    }
    std::printf("qvsim: the server signs modules with the key of %s (public %s)\n", options.signKey.c_str(),
                sim::PublicKeyText(publisher).c_str());
  }
  bool failed = false;
  {
    LibraryDriver driver(client);
    sim::SessionOptions sessionOptions;
    sessionOptions.signModules = !options.signKey.empty();
    sessionOptions.publisher = publisher;
    sessionOptions.home = home;
    sessionOptions.shots = options.shots;
    sessionOptions.agent = agent;
    sessionOptions.colors = options.colors;
    Session session(driver, sessionOptions);
    if (options.interactive) {
      RunInteractive(session);
    } else {
      session.RunScript();
    }
    session.Summary();
    failed = session.Failed();
  }
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace qv::tools

int main(int argc, char** argv) { return qv::tools::Main(argc, argv); }
