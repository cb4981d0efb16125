// What the reference servers (qvmaster, qvserver) share around their protocol logic: a UDP socket
// bound to one IPv4 address and port, datagrams in and out, the signals that stop them, one log
// line per event under the program's name, and the bounded numbers of their command lines.
// POSIX sockets.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::tools {

class UdpEndpoint {
 public:
  // program names the messages printed to standard error.
  explicit UdpEndpoint(const char* program) : program_(program) {}
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Binds address:port (port 0 takes a free one, which Here() then shows). On failure prints why
  // and returns the program's exit status (exit_status.h): kExitUsage for an address that is not
  // IPv4, kExitNetwork when it cannot listen; 0 on success.
  int Open(const std::string& address, int port);
  const sockaddr_in& Here() const { return here_; }
  int Socket() const { return socket_; }

  // Waits up to ms for one datagram into buffer. Its whole length, which may be larger than the
  // buffer (the rest is dropped), or -1 when none came.
  ssize_t Receive(std::vector<std::uint8_t>& buffer, sockaddr_in* from, int ms);
  // Sends bytes to to; a full send buffer is waited out briefly rather than losing the datagram.
  void Send(const sockaddr_in& to, const std::string& bytes);

 private:
  const char* program_;
  int socket_ = -1;
  sockaddr_in here_{};
};

// "a.b.c.d:port".
std::string PeerText(const sockaddr_in& peer);
// The dotted address alone.
std::string AddressText(const sockaddr_in& peer);

// SIGINT and SIGTERM end the serving loop at its next turn.
void InstallStopSignals();
bool StopRequested();
// SIGHUP asks the program to read its files again; TakeReloadRequest says whether it was sent
// since the last call.
void InstallReloadSignal();
bool TakeReloadRequest();

// The time now, UTC, as ISO 8601 to the millisecond: "2027-01-04T13:22:08.123Z".
std::string UtcTimeText();

// One event as one line "<program>: <line>" on standard output, flushed at once.
void LogLine(const char* program, const std::string& line);
// The same, the time (UtcTimeText) first: "<time> <program>: <line>". The servers' logs.
void StampedLogLine(const char* program, const std::string& line);

// A decimal number of a command line, whole text, within [low, high].
bool ParseBoundedNumber(const char* text, long low, long high, long& out);

}  // namespace qv::tools
