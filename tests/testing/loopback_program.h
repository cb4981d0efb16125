// The reference servers' tests start the built program on a free loopback port and talk to it
// through real sockets: ProgramProcess runs one with its log on a pipe (bounded by the test: it is
// stopped with SIGTERM, then SIGKILL, when the object goes), LoopbackPeer is a UDP socket on an
// ephemeral loopback port aimed at it. POSIX only: for the *_native_test suites.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qv::testing {

class ProgramProcess {
 public:
  // Runs args[0] with the rest as its arguments and waits (up to 5 s) for its "listening on
  // 127.0.0.1:<port>" line; Port() is 0 when it did not come.
  explicit ProgramProcess(std::vector<std::string> args) {
    int fds[2], input[2];
    if (pipe(fds) != 0) return;
    if (pipe(input) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(input[0]);
    in_ = input[1];
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    WaitLines("listening on 127.0.0.1:", 1, 5000);
    const std::size_t at = log_.find("listening on 127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(log_.c_str() + at + 23);
  }
  ~ProgramProcess() {
    Stop();
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

  // One line on the program's standard input (its console).
  void Type(const std::string& line) {
    signal(SIGPIPE, SIG_IGN);  // a program that has gone shows in its log, not as a signal here
    const std::string text = line + "\n";
    if (in_ >= 0 && write(in_, text.data(), text.size()) < 0) return;
  }

  // Closes the program's standard input, as a service manager or nohup leaves it.
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The whole log so far, with what arrives within ms.
  const std::string& Log(int ms = 0) {
    Read(ms);
    return log_;
  }
  // Waits until the log holds count lines containing text; true if it did in time.
  bool WaitLines(const std::string& text, std::size_t count, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Count(text) < count && Clock::now() < end && !ended_) Read(20);
    Read(0);
    return Count(text) >= count;
  }
  // Whether the log so far holds text.
  bool Has(const std::string& text) {
    Read(0);
    return Count(text) > 0;
  }
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    for (std::size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
    return n;
  }

  // SIGTERM and a bounded wait, SIGKILL if it does not go; its exit status (-1 when killed).
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      Read(20);
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        Read(50);
        return status_;
      }
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_ = -1;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Read(int ms) {
    if (out_ < 0) return;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out_, chunk, sizeof chunk)) > 0) log_.append(chunk, static_cast<std::size_t>(n));
    if (n == 0) ended_ = true;  // the program closed its output: it has ended
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool ended_ = false;
  int port_ = 0;
  int status_ = 0;
  std::string log_;
};

// A UDP socket on an ephemeral loopback port, as the game's own, sending to one loopback port.
// It sends from 127.0.0.1, or from another address of 127/8 (a peer of another address).
class LoopbackPeer {
 public:
  explicit LoopbackPeer(int port, std::uint32_t source = INADDR_LOOPBACK) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(source);
    bind(socket_, reinterpret_cast<sockaddr*>(&here), sizeof here);
    int size = 4 << 20;  // room for a whole answer of many transfer blocks
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(static_cast<std::uint16_t>(port));
  }
  ~LoopbackPeer() { close(socket_); }
  // Sends to another loopback port from now on.
  void Aim(int port) { to_.sin_port = htons(static_cast<std::uint16_t>(port)); }
  // The port this socket sends from.
  int Port() const {
    sockaddr_in here{};
    socklen_t length = sizeof here;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&here), &length);
    return ntohs(here.sin_port);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  void Send(const std::string& bytes) {
    sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
  }
  // The next datagram within ms into out; false when none came.
  bool Receive(std::string& out, int ms) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // The next datagram within ms, or "" when none came.
  std::string Receive(int ms = 3000) {
    std::string out;
    return Receive(out, ms) ? out : std::string();
  }

 private:
  int socket_ = -1;
  sockaddr_in to_{};
};

}  // namespace qv::testing
