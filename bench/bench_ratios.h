// A console reporter that prints, below the usual table, each of our measures beside its peer's
// from the same run, as a ratio, next to the goal it is held to. Benchmarks that wait on the
// disk or the network are compared in wall time; the others in CPU time, which a busy machine
// disturbs less.
//
// Each benchmark runs five times, in a random order among the others, and the ratio compares
// the MEDIAN of each side's runs, never the best: the best run only shows what the code costs
// when everything around it happened to help (a warm cache, a heap already grown by an earlier
// benchmark, an idle neighbour), which is not what a user meets. Beside each median the line
// prints the spread of that side's runs (their range and coefficient of variation); a ratio whose
// sides' runs disagree by more than a coefficient of variation of 10% (kSpreadLimit in
// run_spread.h) is flagged as not settled.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "run_spread.h"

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
      Times& times = mTimes[run.run_name.function_name];
      times.wall.push_back(run.GetAdjustedRealTime() * toSeconds);
      times.cpu.push_back(run.GetAdjustedCPUTime() * toSeconds);
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    std::printf("\nRatios (ours beside its peer, same run, MEDIAN of each side's runs; spread: min-max and\n"
                "coefficient of variation; flagged when a side's cv is above %.0f%%):\n",
                kSpreadLimit * 100);
    for (const Ratio& r : mRatios) {
      auto ours = mTimes.find(r.ours), peer = mTimes.find(r.peer);
      if (ours == mTimes.end() || peer == mTimes.end()) continue;
      Spread a = SpreadOf(r.wallTime ? ours->second.wall : ours->second.cpu);
      Spread b = SpreadOf(r.wallTime ? peer->second.wall : peer->second.cpu);
      std::printf("  %-28s %10.3f us  %-28s %10.3f us  time %.2fx, speed %.2fx  (%s, %s time, %d/%d runs)\n", r.ours,
                  a.median * 1e6, r.peer, b.median * 1e6, a.median / b.median, b.median / a.median, r.goal,
                  r.wallTime ? "wall" : "CPU", a.runs, b.runs);
      std::printf("  %-28s spread ", "");
      PrintSpread(a, 1e6, "us");
      std::printf("  |  peer ");
      PrintSpread(b, 1e6, "us");
      std::printf("%s\n", DisagreementNote(a, b));
    }
    std::fflush(stdout);
  }

 private:
  struct Times {
    std::vector<double> wall, cpu;  // seconds per iteration, one entry per run
  };
  std::vector<Ratio> mRatios;
  std::map<std::string, Times> mTimes;  // per benchmark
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
