// RefusalLog: the lines of refused datagrams, bounded. The first `perWindow` refusals of every
// window of time are logged one line each; the rest are only counted, and one line at the end of
// their window (or when asked, at the stop) says how many went unshown. A flood of junk thus makes
// a few lines a window, and the program's own counts stay exact.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv::tools {

class RefusalLog {
 public:
  using Logger = std::function<void(const std::string& line)>;
  // perWindow 0: every refusal is logged.
  RefusalLog(Logger log, long perWindow, std::int64_t windowMs)
      : log_(std::move(log)), perWindow_(perWindow), windowMs_(windowMs) {}

  void Refused(const std::string& line, std::int64_t nowMs) {
    Roll(nowMs);
    if (perWindow_ == 0 || shown_ < perWindow_) {
      ++shown_;
      log_(line);
    } else {
      ++hidden_;
    }
  }
  // Closes the window if its time is over (and always with flush), reporting the unshown ones.
  void Roll(std::int64_t nowMs, bool flush = false) {
    if (!flush && nowMs - windowStart_ < windowMs_) return;
    if (hidden_ > 0)
      log_("refused " + std::to_string(hidden_) + " more datagrams within " + std::to_string(windowMs_ / 1000) +
           " s, not shown one by one");
    windowStart_ = nowMs;
    shown_ = 0;
    hidden_ = 0;
  }

 private:
  Logger log_;
  long perWindow_;
  std::int64_t windowMs_;
  std::int64_t windowStart_ = 0;
  long shown_ = 0;
  long hidden_ = 0;
};

}  // namespace qv::tools
