// Prometheus' text exposition format (version 0.0.4), written by hand: a family's HELP and TYPE
// lines, then its samples, with label values and help texts escaped as the format requires.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "histogram.h"

namespace hiscore {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// The Content-Type of the text format.
extern const char kExpositionContentType[];

// A label value in the text format: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);
// A HELP text: backslash and line feed escaped.
std::string EscapeHelp(const std::string& text);
// A sample value: integers as integers, "+Inf", "-Inf" and "NaN" as the format spells them,
// other numbers with enough digits to read back the same double.
std::string SampleValue(double value);

class Exposition {
 public:
  // Starts a family: `type` is "counter", "gauge" or "histogram". Each name once per exposition.
  void Family(const std::string& name, const std::string& help, const char* type);
  // One sample line, `name{labels} value`.
  void Sample(const std::string& name, const MetricLabels& labels, double value);
  // A histogram's samples: one `_bucket` per bound with its cumulative count and `le`, the
  // `+Inf` bucket, `_sum` and `_count` (the same number as the `+Inf` bucket).
  void Histogram(const std::string& name, const MetricLabels& labels, const HistogramCounts& counts);

  const std::string& text() const { return mText; }

 private:
  std::string mText;
};

}  // namespace hiscore
