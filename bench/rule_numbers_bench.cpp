// Reading and printing rule numbers: the periodic check reads one cvar value per pass, and a
// broken rule's notice prints up to three numbers. Typical values, and the longest texts a cvar
// can hold, whose every digit counts.
#include <benchmark/benchmark.h>

#include <string>

#include "cvars/rule_numbers.h"

namespace {

const std::string kLongFraction = "0." + std::string(250, '3');
const std::string kLongTiny = "1" + std::string(240, '7') + "e-300";
const std::string kLongHuge = std::string(250, '9');

void BM_ReadRuleNumber(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::ReadRuleNumber(text));
}
BENCHMARK_CAPTURE(BM_ReadRuleNumber, integer, "90");
BENCHMARK_CAPTURE(BM_ReadRuleNumber, fraction, "1.5");
BENCHMARK_CAPTURE(BM_ReadRuleNumber, bound, "0.000001");
BENCHMARK_CAPTURE(BM_ReadRuleNumber, long_fraction, kLongFraction.c_str());
BENCHMARK_CAPTURE(BM_ReadRuleNumber, long_tiny, kLongTiny.c_str());
BENCHMARK_CAPTURE(BM_ReadRuleNumber, long_huge, kLongHuge.c_str());

void BM_FormatNumber(benchmark::State& state, double value) {
  char text[400];
  for (auto _ : state) benchmark::DoNotOptimize(qv::FormatNumber(value, text, sizeof text, 6));
}
BENCHMARK_CAPTURE(BM_FormatNumber, fraction, 1.5);
BENCHMARK_CAPTURE(BM_FormatNumber, small, 0.0000015);
BENCHMARK_CAPTURE(BM_FormatNumber, largest, 1.7976931348623157e308);
BENCHMARK_CAPTURE(BM_FormatNumber, smallest, 4.9406564584124654e-324);

}  // namespace

BENCHMARK_MAIN();
