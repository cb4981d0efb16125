/*
 * Reads standard input on a reader thread and hands it over through a queue guarded by mutex_. A
 * finished line is queued and reading goes on; a completion request is queued with awaiting_ set,
 * and the reader then sleeps until Completed supplies the text. The consumer therefore has to
 * answer each completion it takes, or no further input is read.
 */
#include "console_input.h"

#include <cstdio>
#include <iostream>

#if !defined(_WIN32)
#include <termios.h>
#include <unistd.h>
#endif

namespace qv::tools {

namespace {

#if !defined(_WIN32)
// Keys one by one without echo while the simulator runs; the terminal is put back at the end.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  bool Active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};
#else
class RawTerminal {
 public:
  bool Active() const { return false; }
};
#endif

// Built on the first call, so the terminal changes mode with the first ConsoleInput and is
// restored at normal program exit, not when that object goes.
RawTerminal& Terminal() {
  static RawTerminal terminal;
  return terminal;
}

void ShowLine(const std::string& text) {
  std::printf("\r> %s", text.c_str());
  std::fflush(stdout);
}

}  // namespace

ConsoleInput::ConsoleInput() : raw_(Terminal().Active()) {
  reader_ = std::thread([this] { raw_ ? ReadKeys() : ReadLines(); });
}

// Blocks until the reader has finished, which takes the end of input or the line "quit".
ConsoleInput::~ConsoleInput() { reader_.join(); }

void ConsoleInput::Push(InputItem item) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back(std::move(item));
}

bool ConsoleInput::Take(InputItem* item) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (items_.empty()) return false;
  *item = std::move(items_.front());
  items_.pop_front();
  return true;
}

void ConsoleInput::Completed(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  completion_ = text;
  awaiting_ = false;
  answered_.notify_all();
}

bool ConsoleInput::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_ && items_.empty() && !awaiting_;
}

std::string ConsoleInput::AwaitCompletion() {
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [this] { return !awaiting_; });
  return completion_;
}

void ConsoleInput::ReadKeys() {
  std::string line;
  ShowLine(line);
  // With ICANON off, Ctrl-D arrives as the byte 4 instead of an end of file.
  for (int c = std::getchar(); c != EOF && c != 4; c = std::getchar()) {
    if (c == '\t') {
      {
        // Flag and item change under one lock: were the item visible first, Completed could clear
        // awaiting_ before it was set, and the reader would wait forever. The block ends before
        // AwaitCompletion, which locks the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        awaiting_ = true;
        items_.push_back({true, line});
      }
      line = AwaitCompletion();
      ShowLine(line);
    } else if (c == '\n' || c == '\r') {
      std::printf("\n");
      Push({false, line});
      if (line == "quit") break;
      line.clear();
      ShowLine(line);
    } else if (c == 127 || c == 8) {
      if (!line.empty()) line.pop_back();
      // The space wipes the erased character and \b puts the cursor back behind the line.
      std::printf("\r> %s \b", line.c_str());
      std::fflush(stdout);
    } else if (c >= 32) {
      line += static_cast<char>(c);
      std::putchar(c);
      std::fflush(stdout);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

void ConsoleInput::ReadLines() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Goes first so that a CRLF line still shows its tab: "sta\t\r" becomes "sta\t" and then a
    // request for "sta".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.back() == '\t') {
      line.pop_back();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        awaiting_ = true;
        items_.push_back({true, line});
      }
      std::printf("> %s\n", AwaitCompletion().c_str());
      std::fflush(stdout);
      continue;
    }
    Push({false, line});
    if (line == "quit") break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

}  // namespace qv::tools
