// WorkBudget: how long one working frame may spend on work that grows with its input (capturing,
// converting and stamping a picture, compressing it, its digest and its file), measured with the
// platform's fine clock. Such work is cut into small steps and a pass goes on taking steps while
// its budget lasts; the rest waits for the next pass. The default of 1 ms keeps a frame of a game
// at 333 frames per second (3 ms) whole; the QV_FRAMEBUDGET setting changes it (in microseconds).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace qv {

inline constexpr std::int32_t kDefaultFrameBudgetMicroseconds = 1000;
inline constexpr std::int32_t kMinFrameBudgetMicroseconds = 100;
inline constexpr std::int32_t kMaxFrameBudgetMicroseconds = 50000;

// One working frame's allowance, started when it is made and shared by every sliced job of the
// frame (the screenshot tasks, the master transfer completion, the module installation), so that
// together they spend about one budget. Work asks TimeLeft() after each step; every job takes its
// first step before asking, so each job makes progress in every pass, also when the clock stands
// still (the pass then ends when the work does) or leaps (one step per job per pass). The next
// step is taken to cost as much as the longest one of the frame so far, so that the frame ends
// before the step that would overrun, not after it. A job calls BeginJob() before its first step:
// the time spent between jobs still counts against the frame, but is not taken for a step.
class WorkBudget {
 public:
  WorkBudget(Platform& platform, std::uint32_t microseconds)
      : platform_(platform), start_(platform.Microseconds()), last_(start_), microseconds_(microseconds) {}

  bool TimeLeft() {
    const std::uint64_t now = platform_.Microseconds();
    const std::uint64_t step = now - last_;
    if (step > longestStep_) longestStep_ = step;
    last_ = now;
    return now - start_ + longestStep_ < microseconds_;
  }

  void BeginJob() { last_ = platform_.Microseconds(); }

 private:
  Platform& platform_;
  std::uint64_t start_;
  std::uint64_t last_;
  std::uint64_t longestStep_ = 0;
  std::uint64_t microseconds_;
};

}  // namespace qv
