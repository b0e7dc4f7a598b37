// A console reporter that prints, below the usual table, each of our measures beside its peer's
// from the same run, as a ratio, next to the goal it is held to. Benchmarks that wait on the
// disk or the network are compared in wall time; the others in CPU time, which a busy machine
// disturbs less.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace twbench {

struct Ratio {
  const char* ours;
  const char* peer;
  const char* goal;  // e.g. "time at most 1.0x"
  bool wallTime;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : mRatios(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      double toSeconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      mSeconds[run.run_name.function_name] = {run.GetAdjustedRealTime() * toSeconds, run.GetAdjustedCPUTime() * toSeconds};
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    std::printf("\nRatios (ours beside its peer, same run):\n");
    for (const Ratio& r : mRatios) {
      auto ours = mSeconds.find(r.ours), peer = mSeconds.find(r.peer);
      if (ours == mSeconds.end() || peer == mSeconds.end()) continue;
      double a = r.wallTime ? ours->second.first : ours->second.second;
      double b = r.wallTime ? peer->second.first : peer->second.second;
      std::printf("  %-28s %10.3f us  %-28s %10.3f us  time %.2fx, speed %.2fx  (%s, %s time)\n", r.ours, a * 1e6,
                  r.peer, b * 1e6, a / b, b / a, r.goal, r.wallTime ? "wall" : "CPU");
    }
    std::fflush(stdout);
  }

 private:
  std::vector<Ratio> mRatios;
  std::map<std::string, std::pair<double, double>> mSeconds;  // wall, CPU per iteration
};

// Runs the registered benchmarks with the ratio lines below them.
inline int RunWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace twbench
