// A latency histogram with fixed buckets, counted with atomics only, so that recording a
// request's time takes no lock however many threads record at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hiscore {

// The upper bounds of the buckets, in seconds: from half a millisecond (a list from memory) to
// ten seconds (past any store deadline worth having).
constexpr double kLatencyBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};
constexpr size_t kLatencyBuckets = sizeof kLatencyBounds / sizeof kLatencyBounds[0];

// A histogram as read at one moment: per bound the observations at or under it (cumulative),
// then the total.
struct HistogramCounts {
  std::vector<double> bounds;
  std::vector<uint64_t> cumulative;  // one per bound
  uint64_t count = 0;                // every observation, the "+Inf" bucket
  double sum = 0;                    // seconds
};

class LatencyHistogram {
 public:
  // Counts one observation of `seconds` (a negative one counts as 0).
  void Observe(double seconds);
  // The counts now. Observations made while it reads may be in some buckets and not yet in
  // others; `count` is the sum of the buckets read, so the "+Inf" bucket and `_count` agree.
  HistogramCounts Read() const;
  bool empty() const;

 private:
  std::atomic<uint64_t> mBuckets[kLatencyBuckets + 1] = {};  // per bucket, not cumulative; last: above every bound
  std::atomic<uint64_t> mSumNanoseconds{0};
};

}  // namespace hiscore
