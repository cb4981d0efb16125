#include "udp_endpoint.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "exit_status.h"

namespace qv::tools {

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_reload = 0;
void OnSignal(int) { g_stop = 1; }
void OnReload(int) { g_reload = 1; }
}  // namespace

UdpEndpoint::~UdpEndpoint() {
  if (socket_ >= 0) close(socket_);
}

int UdpEndpoint::Open(const std::string& address, int port) {
  here_ = sockaddr_in{};
  here_.sin_family = AF_INET;
  here_.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &here_.sin_addr) != 1) {
    std::fprintf(stderr, "%s: %s is not an IPv4 address\n", program_, address.c_str());
    return kExitUsage;
  }
  socket_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<const sockaddr*>(&here_), sizeof here_) != 0) {
    std::fprintf(stderr, "%s: cannot listen on %s:%d: %s\n", program_, address.c_str(), port, std::strerror(errno));
    return kExitNetwork;
  }
  // Room for bursts of many peers (the kernel caps it at its own maximum).
  int room = 4 << 20;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  socklen_t length = sizeof here_;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&here_), &length);
  return 0;
}

// Answers -1 on a timeout or a failed poll, including one interrupted by a signal. With MSG_TRUNC
// the result is the datagram's full length even when it was cut to fit, so a result above
// buffer.size() must not be used as a count of bytes in the buffer.
ssize_t UdpEndpoint::Receive(std::vector<std::uint8_t>& buffer, sockaddr_in* from, int ms) {
  pollfd p{socket_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  socklen_t fromLength = sizeof *from;
  return recvfrom(socket_, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(from), &fromLength);
}

void UdpEndpoint::Send(const sockaddr_in& to, const std::string& bytes) {
  // Loopback peers drain quickly; a full buffer is waited out briefly rather than losing blocks.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) return;
    // Other errors drop the datagram silently. 50 attempts with waits of up to 10 ms give up after
    // about half a second.
    if (errno != EAGAIN && errno != ENOBUFS && errno != EINTR) return;
    pollfd p{socket_, POLLOUT, 0};
    poll(&p, 1, 10);
  }
}

std::string AddressText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

std::string PeerText(const sockaddr_in& peer) { return AddressText(peer) + ":" + std::to_string(ntohs(peer.sin_port)); }

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stop != 0; }

void InstallReloadSignal() {
  struct sigaction action {};
  action.sa_handler = OnReload;
  sigaction(SIGHUP, &action, nullptr);
}

bool TakeReloadRequest() {
  if (g_reload == 0) return false;
  g_reload = 0;
  return true;
}

std::string UtcTimeText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

void StampedLogLine(const char* program, const std::string& line) {
  std::fprintf(stdout, "%s %s: %s\n", UtcTimeText().c_str(), program, line.c_str());
  std::fflush(stdout);
}

void LogLine(const char* program, const std::string& line) {
  std::fprintf(stdout, "%s: %s\n", program, line.c_str());
  std::fflush(stdout);
}

bool ParseBoundedNumber(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  // Cleared because strtol leaves errno alone on success, and an older error would refuse a good
  // number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

}  // namespace qv::tools
