// Counting into the buckets, and reading them cumulatively.
#include "histogram.h"

namespace hiscore {

void LatencyHistogram::Observe(double seconds) {
  // The negated test also catches NaN, which compares false with everything. NaN and negative
  // values go to the first bucket and add nothing to the sum.
  if (!(seconds > 0)) seconds = 0;
  size_t bucket = 0;
  while (bucket < kLatencyBuckets && seconds > kLatencyBounds[bucket]) ++bucket;
  mBuckets[bucket].fetch_add(1, std::memory_order_relaxed);
  mSumNanoseconds.fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed);
}

HistogramCounts LatencyHistogram::Read() const {
  HistogramCounts counts;
  counts.bounds.assign(kLatencyBounds, kLatencyBounds + kLatencyBuckets);
  uint64_t total = 0;
  for (size_t i = 0; i < kLatencyBuckets; ++i) {
    total += mBuckets[i].load(std::memory_order_relaxed);
    counts.cumulative.push_back(total);
  }
  // The last slot, above 10 s, counts only here and in no bound's cumulative figure.
  counts.count = total + mBuckets[kLatencyBuckets].load(std::memory_order_relaxed);
  counts.sum = static_cast<double>(mSumNanoseconds.load(std::memory_order_relaxed)) / 1e9;
  return counts;
}

bool LatencyHistogram::empty() const {
  for (const auto& bucket : mBuckets) {
    if (bucket.load(std::memory_order_relaxed) != 0) return false;
  }
  return true;
}

}  // namespace hiscore
