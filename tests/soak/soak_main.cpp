// qv_soak: the soak in full, a day of play (or as many hours as asked) on the fake clock, with a
// line per hour as it goes and the table of figures at the end. Exit status 0 when every check
// of the soak holds, 1 otherwise.
//
//   qv_soak [HOURS=24] [--frame-ms N] [--seed N] [--wrap-at-ms N]
//
// --wrap-at-ms puts the tick count's wrap at that moment of play (a multiple of the frame
// interval); by default it comes in the middle of the day, while a screenshot upload is under way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "soak/soak_day.h"

constexpr char kUsage[] =
    "usage: qv_soak [HOURS=24] [--frame-ms N] [--seed N] [--wrap-at-ms N]\n"
    "       qv_soak --help\n"
    "A day of play (or HOURS of it) on the fake clock; a line per hour, the figures at the end.\n"
    "  --help          this text, then exit 0\n"
    "  --frame-ms N    the milliseconds between two frames; they must divide half an hour (16)\n"
    "  --seed N        the seed of the contents and of the clock's steps back (1)\n"
    "  --wrap-at-ms N  the tick count's wrap at that moment of play (default: the middle of the day)\n"
    "Exit status: 0 every check held; 1 a check did not; 2 a bad option.\n";

int main(int argc, char** argv) {
  qv::soak::SoakPlan plan;
  plan.segments = 24;
  long long wrapAt = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--frame-ms") == 0 && i + 1 < argc) {
      plan.frameMs = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      plan.seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--wrap-at-ms") == 0 && i + 1 < argc) {
      wrapAt = std::atoll(argv[++i]);
    } else if (argv[i][0] != '-' && std::atoi(argv[i]) > 0) {
      plan.segments = std::atoi(argv[i]);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (plan.frameMs == 0 || 1800000 % plan.frameMs != 0) {
    std::fprintf(stderr, "qv_soak: the frame interval must divide half an hour\n");
    return 2;
  }
  plan.segmentMs = 3600000;
  // The wrap in the middle of the day, while a screenshot upload is under way.
  plan.wrapAtMs = static_cast<std::uint32_t>(plan.segments / 2) * 3600000u + 17 * 60000u + 40000u;
  if (wrapAt >= 0) plan.wrapAtMs = static_cast<std::uint32_t>(wrapAt);
  const qv::soak::SoakResult result = qv::soak::RunSoak(plan, [](int hour, const qv::soak::SegmentFigures& f) {
    std::printf("hour %2d: %6.1f s, %llu frames, peak heap %zu bytes, end heap %zu bytes in %zu blocks\n", hour,
                f.realSeconds, static_cast<unsigned long long>(f.frames), f.peakBytes, f.endBytes, f.endBlocks);
    std::fflush(stdout);
  });
  std::fputs(qv::soak::Report(plan, result).c_str(), stdout);
  const std::vector<std::string> failures = qv::soak::Check(plan, result);
  for (const std::string& f : failures) std::printf("FAILED: %s\n", f.c_str());
  std::printf("%s\n", failures.empty() ? "soak: every check holds" : "soak: checks failed");
  return failures.empty() ? 0 : 1;
}
