// A console reporter that prints, below the usual table, each of our measures beside its peer's
// from the same run, as a ratio, next to the goal it is held to. Benchmarks that wait on the
// disk or the network are compared in wall time; the others in CPU time, which a busy machine
// disturbs less.
//
// Each benchmark runs five times, in a random order among the others, and the ratio takes the
// best time of each side: on a shared machine a neighbour's burst slows one run of one side,
// and the best of five interleaved runs is what the code itself costs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
    // A repeated benchmark shows its median and its spread in the table, not every run.
    std::vector<Run> shown;
    for (const Run& run : runs) {
      bool repeated = run.run_type == Run::RT_Iteration && run.repetitions > 1;
      bool aside = run.run_type == Run::RT_Aggregate && run.aggregate_name != "median" && run.aggregate_name != "cv";
      if (!repeated && !aside) shown.push_back(run);
    }
    if (!shown.empty()) benchmark::ConsoleReporter::ReportRuns(shown);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      double toSeconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      double wall = run.GetAdjustedRealTime() * toSeconds, cpu = run.GetAdjustedCPUTime() * toSeconds;
      auto [entry, fresh] = mBest.emplace(run.run_name.function_name, Best{wall, cpu, 0});
      if (!fresh) {
        entry->second.wall = std::min(entry->second.wall, wall);
        entry->second.cpu = std::min(entry->second.cpu, cpu);
      }
      ++entry->second.runs;
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    std::printf("\nRatios (ours beside its peer, same run, best of each side's runs):\n");
    for (const Ratio& r : mRatios) {
      auto ours = mBest.find(r.ours), peer = mBest.find(r.peer);
      if (ours == mBest.end() || peer == mBest.end()) continue;
      double a = r.wallTime ? ours->second.wall : ours->second.cpu;
      double b = r.wallTime ? peer->second.wall : peer->second.cpu;
      std::printf("  %-28s %10.3f us  %-28s %10.3f us  time %.2fx, speed %.2fx  (%s, %s time, %d runs)\n", r.ours,
                  a * 1e6, r.peer, b * 1e6, a / b, b / a, r.goal, r.wallTime ? "wall" : "CPU", ours->second.runs);
    }
    std::fflush(stdout);
  }

 private:
  struct Best {
    double wall, cpu;
    int runs;
  };
  std::vector<Ratio> mRatios;
  std::map<std::string, Best> mBest;  // per benchmark, the best time per iteration
};

// Runs the registered benchmarks with the ratio lines below them: five interleaved repetitions
// each, unless the command line asks for something else.
inline int RunWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) repetitionsGiven |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitionsGiven) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace twbench
