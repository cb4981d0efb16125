// qvmaster: the reference master server as a program. It listens for the clients' master requests
// on UDP and answers each with what its folder publishes, scrambled with the requester's nonce
// (MasterService, master_service.h, holds that logic; this file owns the command line, the
// socket and the clock):
//
//   - the file "qvmaster.lst" (master lines and module records), as a '1' master list packet;
//   - every other file, as a 'C' transfer (header and blocks, zlib-compressed when that is
//     smaller). A file in a subfolder goes by "sub\name", so "htm/wa000008.htm" reaches the
//     client's htm folder as the container of agent version 8.
//
// The folder is packed once and looked at again (names, sizes, change times) at most once a
// second when a request is answered: an operator publishes a version by dropping its container
// there and adding its record to the list, without a restart; only a changed file is read and
// compressed again.
//
//   qvmaster [--bind ADDRESS] [--port N] [--folder DIR] [--cooldown-ms N] [--remember-seconds N]
//            [--address-bytes N] [--total-bytes N] [--refusal-lines N] [--seconds N] | --help
//
// The folder must exist at start (exit status 3 otherwise; exit_status.h has them all).
// It binds 127.0.0.1:24305 by default; --port 0 takes a free port, shown in the first log line.
// Datagrams that are not master requests are refused with a counted reason and never answered.
// An address (any port) is sent nothing for its first request within --remember-seconds (10800
// by default): the request is remembered and the next one is answered, at most one answer per
// --cooldown-ms (60000) to an address, within --address-bytes an hour to an address (16 MiB) and
// --total-bytes a second to all of them (4 MiB). Every event is one line on standard output, but
// refusals (held first requests among them) only up to --refusal-lines per 10 s (20 by default;
// 0 logs every one), the rest summed up in one line; the last line, when it stops (SIGINT,
// SIGTERM, or after --seconds), sums up the answers and refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "exit_status.h"
#include "master_service.h"
#include "udp_endpoint.h"

namespace {

constexpr std::size_t kDatagram = 65536;
using Clock = std::chrono::steady_clock;

void Log(const std::string& line) { qv::tools::StampedLogLine("qvmaster", line); }

constexpr char kHelp[] =
    "usage: qvmaster [OPTION]...\n"
    "The master server: answers the clients' master requests on UDP with what its folder\n"
    "publishes (qvmaster.lst as the list, every other file as a transfer).\n"
    "\n"
    "  --help                 this text, then exit 0\n"
    "  --bind ADDRESS         the IPv4 address to listen on (127.0.0.1)\n"
    "  --port N               the UDP port; 0 takes a free one, shown in the first line (24305)\n"
    "  --folder DIR           the existing folder it publishes (qvmaster)\n"
    "  --cooldown-ms N        answers to one address at least N ms apart (60000)\n"
    "  --remember-seconds N   an address's first request within N s is only remembered (10800)\n"
    "  --address-bytes N      what one address may draw an hour (16777216)\n"
    "  --total-bytes N        what all addresses may draw a second (4194304)\n"
    "  --refusal-lines N      refusals logged one a line per 10 s, the rest summed; 0 all (20)\n"
    "  --seconds N            stop after N s; 0 never (0)\n"
    "\n"
    "SIGINT and SIGTERM stop it with its summary line.\n"
    "Exit status: 0 stopped as asked; 2 a bad option or value; 3 the folder is missing or not\n"
    "readable; 4 the address cannot be bound.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  int port = 24305;
  long seconds = 0;
  qv::tools::MasterSettings settings;
  qv::tools::CommandLine line("qvmaster", kHelp, argc, argv,
                              {{"--bind", true},
                               {"--folder", true},
                               {"--port", true},
                               {"--cooldown-ms", true},
                               {"--remember-seconds", true},
                               {"--address-bytes", true},
                               {"--total-bytes", true},
                               {"--refusal-lines", true},
                               {"--seconds", true}});
  while (line.Next()) {
    const std::string& a = line.Name();
    const char* value = line.Value();
    long v = 0;
    if (a == "--bind") {
      bind = value;
    } else if (a == "--folder") {
      settings.folder = value;
    } else if (a == "--port" && qv::tools::ParseBoundedNumber(value, 0, 65535, v)) {
      port = static_cast<int>(v);
    } else if (a == "--cooldown-ms" && qv::tools::ParseBoundedNumber(value, 0, 86400000, v)) {
      settings.cooldownMs = v;
    } else if (a == "--remember-seconds" && qv::tools::ParseBoundedNumber(value, 1, 31536000, v)) {
      settings.rememberSeconds = v;
    } else if (a == "--address-bytes" && qv::tools::ParseBoundedNumber(value, 1, 1L << 40, v)) {
      settings.addressBytes = v;
    } else if (a == "--total-bytes" && qv::tools::ParseBoundedNumber(value, 1, 1L << 40, v)) {
      settings.totalBytes = v;
    } else if (a == "--refusal-lines" && qv::tools::ParseBoundedNumber(value, 0, 1000000, v)) {
      settings.refusalLines = v;
    } else if (a == "--seconds" && qv::tools::ParseBoundedNumber(value, 0, 31536000, v)) {
      seconds = v;
    } else {
      return line.Fault("bad value for " + a + " \"" + value + "\"");
    }
  }
  if (line.Stopped()) return line.Status();
  struct stat info {};
  if (stat(settings.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      access(settings.folder.c_str(), R_OK | X_OK) != 0) {
    std::fprintf(stderr, "qvmaster: the folder %s does not exist or is not readable\n", settings.folder.c_str());
    return qv::tools::kExitFiles;
  }

  qv::tools::UdpEndpoint endpoint("qvmaster");
  if (const int status = endpoint.Open(bind, port); status != 0) return status;
  qv::tools::InstallStopSignals();
  Log("listening on " + qv::tools::PeerText(endpoint.Here()) + ", publishing folder " + settings.folder);

  const Clock::time_point start = Clock::now();
  const auto nowMs = [&] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  qv::tools::MasterService master(
      settings, [&](const sockaddr_in& to, const std::string& datagram) { endpoint.Send(to, datagram); }, &Log);
  std::vector<std::uint8_t> buffer(kDatagram);
  while (!qv::tools::StopRequested()) {
    if (seconds > 0 && Clock::now() - start >= std::chrono::seconds(seconds)) break;
    sockaddr_in from{};
    const ssize_t n = endpoint.Receive(buffer, &from, 200);
    if (n >= 0) master.Datagram(from, buffer.data(), std::min(static_cast<std::size_t>(n), buffer.size()), nowMs());
    master.Tick(nowMs());
  }
  Log(master.Stop(nowMs()));
  return 0;
}
