// The operations in *_operations.h are what the benchmarks time and instruction_counts counts:
// each function there prepares its data and returns a callable that does the measured work once.
#pragma once

#include <benchmark/benchmark.h>

namespace twbench {

// Times a prepared operation, one call per benchmark iteration.
template <typename Operation>
void Time(benchmark::State& state, Operation&& run) {
  for (auto _ : state) run();
}

}  // namespace twbench
