// The median of a benchmark's runs and how far they spread, as the ratio lines print them.
//
// A ratio compares the medians of the two sides' runs: half the runs of each side were at least
// that slow, so a neighbour's burst on a shared machine moves it only when it lands in most runs,
// and a lucky run cannot make a side look faster than it is. The spread says how much a median
// can be trusted: the runs' range and their coefficient of variation (standard deviation over the
// mean). A side whose coefficient of variation is above kSpreadLimit is flagged: its runs
// disagree too much for a ratio near the goal to settle anything.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace twbench {

// Runs of one side that disagree by more than this coefficient of variation are flagged.
constexpr double kSpreadLimit = 0.10;

struct Spread {
  double median = 0, min = 0, max = 0;
  double cv = 0;  // standard deviation over the mean
  int runs = 0;
  bool Disagrees() const { return runs > 1 && cv > kSpreadLimit; }
};

inline Spread SpreadOf(std::vector<double> values) {
  Spread s;
  s.runs = static_cast<int>(values.size());
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(n);
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  s.cv = n > 1 && mean > 0 ? std::sqrt(squares / static_cast<double>(n - 1)) / mean : 0;
  return s;
}

// "min-max, cv N%", in the unit the values are scaled to by `scale`.
inline void PrintSpread(const Spread& s, double scale, const char* unit) {
  std::printf("%.3f-%.3f %s, cv %.0f%%", s.min * scale, s.max * scale, unit, s.cv * 100);
}

// The note after a ratio whose sides' runs disagree, or nothing.
inline const char* DisagreementNote(const Spread& ours, const Spread& peer) {
  if (ours.Disagrees() && peer.Disagrees()) return "  ** both sides' runs disagree (cv above the limit): not settled";
  if (ours.Disagrees()) return "  ** our runs disagree (cv above the limit): not settled";
  if (peer.Disagrees()) return "  ** the peer's runs disagree (cv above the limit): not settled";
  return "";
}

}  // namespace twbench
