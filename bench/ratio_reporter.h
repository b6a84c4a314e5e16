// A console reporter that keeps each benchmark's real time per iteration and prints the
// throughput ratio of named pairs (baseline time / measured time; 1.0 is as fast).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vek::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Each pair: the measured benchmark, then its baseline.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations > 0) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratios() const {
    for (const auto& [measured, baseline] : pairs_) {
      const auto a = seconds_.find(measured), b = seconds_.find(baseline);
      if (a == seconds_.end() || b == seconds_.end() || a->second <= 0) continue;
      std::printf("ratio %s / %s: %.2fx\n", measured.c_str(), baseline.c_str(),
                  b->second / a->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> seconds_;
};

}  // namespace vek::bench
