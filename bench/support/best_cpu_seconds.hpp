#pragma once
// Runs the registered benchmarks with the console output and gives each one's
// best CPU seconds per iteration, keyed by benchmark name, for the ratios a
// benchmark prints after its table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tarnix::bench {

inline std::map<std::string, double> run_benchmarks_best_cpu_seconds(int* argc, char** argv) {
  class Capturing : public benchmark::ConsoleReporter {
   public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& r : runs) {
        if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
        // CPU time: the machine may be shared, and the work is single-threaded.
        // The best of the repetitions: the first one also pays for growing the heap.
        const double best = r.GetAdjustedCPUTime() / 1e3;  // reported in ms
        auto [it, added] = seconds.try_emplace(r.run_name.function_name, best);
        if (!added && best < it->second) it->second = best;
      }
      ConsoleReporter::ReportRuns(runs);
    }
  };
  benchmark::Initialize(argc, argv);
  Capturing reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return std::move(reporter.seconds);
}

}  // namespace tarnix::bench
