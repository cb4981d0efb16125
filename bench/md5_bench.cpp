// SeededMD5 throughput beside OpenSSL's MD5 on the same buffers; after the table the program
// prints seeded/openssl throughput ratios (the goal is at least 0.9).
#include "support/seeded_md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Fills the buffer for a length on first use and hands out the same bytes afterwards. The
// generator is seeded with the length, so every run hashes the same data, and the map's nodes do
// not move, so a reference stays valid when another size is added.
const std::vector<std::uint8_t>& Buffer(std::size_t length) {
  static std::map<std::size_t, std::vector<std::uint8_t>> buffers;
  auto& bytes = buffers[length];
  if (bytes.empty()) {
    std::mt19937 generator(static_cast<std::uint32_t>(length));
    bytes.resize(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  }
  return bytes;
}

void BM_SeededMD5(benchmark::State& state) {
  const auto& bytes = Buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The length is passed as 32 bits, so a buffer has to stay below 4 GiB.
    qv::Md5Digest digest = qv::SeededMD5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslMD5(benchmark::State& state) {
  const auto& bytes = Buffer(static_cast<std::size_t>(state.range(0)));
  // Fetched once, before the timed loop, so that the algorithm lookup does not count against
  // OpenSSL.
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (md5 == nullptr || context == nullptr) {
    // The run is then marked as failed; ReportRuns passes over it and no ratio is printed for its
    // size.
    state.SkipWithError("OpenSSL MD5 unavailable");
  } else {
    for (auto _ : state) {
      unsigned char digest[16];
      unsigned int size = 0;
      // The context is reused, so each iteration has to start it afresh after the previous final.
      EVP_DigestInit_ex(context, md5, nullptr);
      EVP_DigestUpdate(context, bytes.data(), bytes.size());
      EVP_DigestFinal_ex(context, digest, &size);
      benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  }
  // Reached on the failure path too; both calls accept null.
  EVP_MD_CTX_free(context);
  EVP_MD_free(md5);
}

// In bytes: 1048576 and 307200. main registers these sizes and PrintRatios looks them up again.
constexpr std::int64_t kSizes[] = {1 << 20, 300 << 10};

// Shows the usual table and keeps each run's bytes per second, keyed by (implementation, size),
// so that the ratio can be printed once every run is done. With repetitions the runs are averaged.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      // With repetitions the library also reports aggregates such as mean and deviation; adding
      // those in would distort the average.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto counter = run.counters.find("bytes_per_second");
      if (counter == run.counters.end()) continue;
      // The key reads like "BM_SeededMD5/1048576" and must match what PrintRatios builds.
      Sum& sum = sums_[run.run_name.function_name + "/" + run.run_name.args];
      sum.total += counter->second.value;
      ++sum.count;
    }
  }

  void PrintRatios() const {
    for (std::int64_t size : kSizes) {
      const double seeded = Mean("BM_SeededMD5/" + std::to_string(size));
      const double openssl = Mean("BM_OpenSslMD5/" + std::to_string(size));
      // A size left out by a filter, or whose runs failed, has a mean of 0; skipping it also
      // avoids dividing by zero.
      if (seeded <= 0 || openssl <= 0) continue;
      std::printf("%7lld KiB: seeded %.1f MiB/s, openssl %.1f MiB/s, ratio seeded/openssl = %.3f\n",
                  static_cast<long long>(size / 1024), seeded / (1 << 20), openssl / (1 << 20), seeded / openssl);
    }
  }

 private:
  struct Sum {
    double total = 0;
    int count = 0;
  };
  // Two runs of 600 and 620 give 610; a key with no runs gives 0.
  double Mean(const std::string& key) const {
    auto found = sums_.find(key);
    return found == sums_.end() || found->second.count == 0 ? 0 : found->second.total / found->second.count;
  }
  std::map<std::string, Sum> sums_;
};

}  // namespace

int main(int argc, char** argv) {
  // Alternate the two implementations per size so that both see the same machine state.
  for (std::int64_t size : kSizes) {
    benchmark::RegisterBenchmark("BM_SeededMD5", BM_SeededMD5)->Arg(size);
    benchmark::RegisterBenchmark("BM_OpenSslMD5", BM_OpenSslMD5)->Arg(size);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The sums are complete only once all the runs have returned.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
