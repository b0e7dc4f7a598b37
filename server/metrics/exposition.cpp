// Writing the text format.
#include "exposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hiscore {

// The format's version tag; AnswerMetrics sets it as the reply's Content-Type, replacing the
// plain-text type that PlainAnswer gives.
const char kExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

namespace {

// Works in one pass, so a backslash that is added as an escape is never escaped again. `quotes`
// adds the double quote, which only label values need because they sit inside quotes. With quotes
// on, `say "hi"` becomes `say \"hi\"`; for HELP text it stays as it is.
std::string Escaped(const std::string& text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes `{k="v",...}` with the optional extra label (a histogram's `le`) last. A comma goes
// before every label except the first, because the text then holds more than the brace. With no
// labels and no extra it returns "", so the line reads `name value`. Only values are escaped;
// names go in as given.
std::string LabelText(const MetricLabels& labels, const char* extraName = nullptr, const std::string& extraValue = "") {
  if (labels.empty() && extraName == nullptr) return "";
  std::string text = "{";
  for (const auto& label : labels) {
    if (text.size() > 1) text += ',';
    text += label.first + "=\"" + EscapeLabelValue(label.second) + "\"";
  }
  if (extraName != nullptr) {
    if (text.size() > 1) text += ',';
    text += std::string(extraName) + "=\"" + EscapeLabelValue(extraValue) + "\"";
  }
  return text + "}";
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) { return Escaped(value, true); }

std::string EscapeHelp(const std::string& text) { return Escaped(text, false); }

std::string SampleValue(double value) {
  // NaN and the infinities are handled first, because snprintf would spell them nan and inf.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // Whole numbers under 1e15 print with no point or exponent: 3.0 gives "3", and a count of
  // 1234567 gives "1234567" rather than "1.23457e+06".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // The fewest digits that read back as the same number: 0.0005, not 0.00050000000000000001.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    // 17 significant digits always read back as the same double, so the loop stops there at the
    // latest. For 0.1 it stops at digits=1.
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

void Exposition::Family(const std::string& name, const std::string& help, const char* type) {
  // Both comment lines come before the family's samples, so callers call Family first and then
  // Sample or Histogram.
  mText += "# HELP " + name + " " + EscapeHelp(help) + "\n# TYPE " + name + " " + type + "\n";
}

void Exposition::Sample(const std::string& name, const MetricLabels& labels, double value) {
  mText += name + LabelText(labels) + " " + SampleValue(value) + "\n";
}

void Exposition::Histogram(const std::string& name, const MetricLabels& labels, const HistogramCounts& counts) {
  // `le` goes through SampleValue, so 0.0005 reads "0.0005" and 1 reads "1". cumulative[i] pairs
  // with bounds[i], so the two vectors must be the same length.
  for (size_t i = 0; i < counts.bounds.size(); ++i) {
    mText += name + "_bucket" + LabelText(labels, "le", SampleValue(counts.bounds[i])) + " " +
             SampleValue(static_cast<double>(counts.cumulative[i])) + "\n";
  }
  // The `+Inf` bucket and `_count` both take counts.count, so they always agree.
  mText += name + "_bucket" + LabelText(labels, "le", "+Inf") + " " + SampleValue(static_cast<double>(counts.count)) + "\n";
  mText += name + "_sum" + LabelText(labels) + " " + SampleValue(counts.sum) + "\n";
  mText += name + "_count" + LabelText(labels) + " " + SampleValue(static_cast<double>(counts.count)) + "\n";
}

}  // namespace hiscore
