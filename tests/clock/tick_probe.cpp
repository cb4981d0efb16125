// Prints what the client's platform layer reads as its clocks, one "name value" a line, so that a
// run under at_uptime can check that the client's tick count really reads the chosen uptime:
// natively (CLOCK_MONOTONIC) and under wine (GetTickCount, which wine's server keeps from the
// monotonic clock of its own process), and on Windows also the clock the game engine reads for
// its own time (timeGetTime) and the performance counter.
#include <cinttypes>
#include <cstdio>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#endif

int main() {
  qv::Platform& platform = qv::SystemPlatform();
  std::printf("tick %" PRIu32 "\n", platform.TickCount());
  std::printf("microseconds %" PRIu64 "\n", platform.Microseconds());
#ifdef _WIN32
  std::printf("timeGetTime %lu\n", static_cast<unsigned long>(timeGetTime()));
  std::printf("GetTickCount64 %" PRIu64 "\n", static_cast<std::uint64_t>(GetTickCount64()));
  LARGE_INTEGER count, frequency;
  if (QueryPerformanceCounter(&count) && QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    std::printf("performance_ms %" PRIu64 "\n",
                static_cast<std::uint64_t>(count.QuadPart / (frequency.QuadPart / 1000)));
  }
#endif
  return 0;
}
