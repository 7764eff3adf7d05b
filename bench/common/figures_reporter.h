#pragma once
// The console reporter of every benchmark program: it prints as usual and
// keeps, per benchmark name, the figures of the finished runs, so that the
// program can print its targets and ratios against the baseline measured in
// the same run. Runs that reported an error are not kept.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telvar::bench {

class FiguresReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double real_seconds = 0;  // wall time per iteration
    double cpu_seconds = 0;   // processor time per iteration
    std::map<std::string, double> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0 || run.error_occurred) continue;
      Figures& figures = figures_[run.benchmark_name()];
      const double iterations = static_cast<double>(run.iterations);
      figures.real_seconds = run.real_accumulated_time / iterations;
      figures.cpu_seconds = run.cpu_accumulated_time / iterations;
      for (const auto& [name, counter] : run.counters) figures.counters[name] = counter.value;
    }
  }

  // The figures of a benchmark by its full name ("BM_X/real_time"); null when
  // it did not run or failed.
  const Figures* Find(std::string_view name) const {
    auto it = figures_.find(std::string(name));
    return it == figures_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Figures> figures_;
};

}  // namespace telvar::bench
