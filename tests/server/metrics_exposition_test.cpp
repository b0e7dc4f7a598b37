// The text format /metrics is written in: escaping, numbers, histograms, and the service's
// routes, read back as a scraper reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "metrics/exposition.h"
#include "metrics/histogram.h"
#include "metrics/service_metrics.h"

namespace hiscore {
namespace {

// Each raw text is paired with its expected label-value and help escaping. The quote row shows
// where the two differ: only label values escape a double quote, while backslashes and line feeds
// are escaped in both.
TEST(ExpositionTest, LabelValuesAndHelpAreEscaped) {
  struct Case {
    std::string text, label, help;
  } cases[] = {
      {"plain /boards/{game}", "plain /boards/{game}", "plain /boards/{game}"},
      {"a\"b", "a\\\"b", "a\"b"},          // a quote ends a label value, not a help text
      {"a\\b", "a\\\\b", "a\\\\b"},        // a backslash starts an escape in both
      {"a\nb", "a\\nb", "a\\nb"},          // a line feed would end the line
      {"\\n", "\\\\n", "\\\\n"},           // a backslash before an n is not a line feed
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeLabelValue(c.text), c.label) << c.text;
    EXPECT_EQ(EscapeHelp(c.text), c.help) << c.text;
  }
}

// Infinities and NaN must come out as "+Inf", "-Inf" and "NaN", and whole numbers must carry no
// trailing ".0" or exponent below the magnitude shown for 1e20.
TEST(ExpositionTest, SampleValuesReadBackAsTheSameNumber) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {42, "42"},
      {-3, "-3"},
      {0.0005, "0.0005"},
      {2.5, "2.5"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(SampleValue(c.value), c.text);
  // One third has no short decimal form, so the check parses the text back and demands the
  // identical double; that holds only if SampleValue prints enough digits to round-trip.
  double third = 1.0 / 3;
  EXPECT_EQ(std::stod(SampleValue(third)), third);
}

// Family writes the HELP line, with its line feed escaped, and then the TYPE line. Each Sample
// writes one line with its labels in the given order, and an empty label list writes no braces at
// all.
TEST(ExpositionTest, FamilyAndSampleLines) {
  Exposition out;
  out.Family("x_total", "Things.\nCounted", "counter");
  out.Sample("x_total", {{"route", "/a"}, {"status", "200"}}, 3);
  out.Sample("x_total", {}, 1);
  EXPECT_EQ(out.text(),
            "# HELP x_total Things.\\nCounted\n# TYPE x_total counter\n"
            "x_total{route=\"/a\",status=\"200\"} 3\nx_total 1\n");
}

// Buckets are cumulative, the +Inf bucket and _count agree, and an observation on a bound counts
// in that bound's bucket (le: less or equal).
TEST(ExpositionTest, HistogramLines) {
  LatencyHistogram h;
  EXPECT_TRUE(h.empty());
  // Traced against the buckets below: 0.0001, 0.0005 and -1 (taken as 0) all fall at or under
  // 0.0005, giving 3. The two 0.003 raise le=0.005 to 5, 7 first counts at le=10 for 6, and 60
  // reaches only +Inf for 7. The expected sum, 67.0066, likewise adds nothing for -1.
  for (double seconds : {0.0001, 0.0005, 0.003, 0.003, 7.0, 60.0, -1.0}) h.Observe(seconds);
  EXPECT_FALSE(h.empty());
  Exposition out;
  out.Histogram("t_seconds", {{"route", "r"}}, h.Read());
  std::map<std::string, std::string> lines;
  std::istringstream in(out.text());
  // Every line is split at its last space into a series key and its value. A series written twice
  // would collapse into one entry and break the size check at the end.
  for (std::string line; std::getline(in, line);) lines[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
  EXPECT_EQ(lines["t_seconds_bucket{route=\"r\",le=\"0.0005\"}"], "3");  // -1 counts as 0
  EXPECT_EQ(lines["t_seconds_bucket{route=\"r\",le=\"0.001\"}"], "3");
  EXPECT_EQ(lines["t_seconds_bucket{route=\"r\",le=\"0.005\"}"], "5");
  EXPECT_EQ(lines["t_seconds_bucket{route=\"r\",le=\"5\"}"], "5");
  EXPECT_EQ(lines["t_seconds_bucket{route=\"r\",le=\"10\"}"], "6");
  EXPECT_EQ(lines["t_seconds_bucket{route=\"r\",le=\"+Inf\"}"], "7");
  EXPECT_EQ(lines["t_seconds_count{route=\"r\"}"], "7");
  EXPECT_NEAR(std::stod(lines["t_seconds_sum{route=\"r\"}"]), 0.0001 + 0.0005 + 0.006 + 67, 1e-6);
  EXPECT_EQ(lines.size(), kLatencyBuckets + 3);
}

// RouteOf matches only the exact known paths and the two parametrised shapes. A trailing slash, a
// bare game path without "/scores" or any unknown path falls into kOther, so the route label takes
// a fixed set of values.
TEST(ServiceMetricsTest, PathsCountUnderTheirRoute) {
  struct Case {
    const char* path;
    Route route;
  } cases[] = {
      {"/go/hiscore", Route::kProtocol},
      {"/", Route::kIndex},
      {"/api/v1/games", Route::kGames},
      {"/api/v1/games/Demo/scores", Route::kScores},
      {"/api/v1/games/Demo", Route::kOther},
      {"/boards/Demo", Route::kBoard},
      {"/metrics", Route::kMetrics},
      {"/healthz", Route::kHealth},
      {"/readyz", Route::kReady},
      {"/go/hiscore/", Route::kOther},
      {"/wp-login.php", Route::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(RouteOf(c.path), c.route) << c.path;
}

// Every line of the exposition is a comment or NAME[{LABELS}] VALUE, each family announced once
// before its samples, and what was recorded is there.
TEST(ServiceMetricsTest, ExpositionHoldsWhatWasRecorded) {
  ServiceMetrics m;
  // A quote inside the game name still counts under "/boards/{game}". The unknown path with status
  // 999 lands under "other" for both labels.
  m.Request("/boards/Some \"game\"", 200, 0.002);
  m.Request("/boards/Other", 200, 0.004);
  m.Request("/go/hiscore", 503, 5.5);
  m.Request("/nowhere", 999, 0.001);
  // The true flag marks a failed call: the replica list errs once and the primary list succeeds.
  // The primary's error series therefore exists at 0, and an operation never called has none.
  m.StoreCall(StoreTarget::kReplica, StoreOp::kList, true, 2.5);
  m.StoreCall(StoreTarget::kPrimary, StoreOp::kList, false, 0.01);
  m.ReadFellBack();
  MetricsGauges g;
  g.storeWaiting = 7;
  g.hashWaiting = 3;
  g.openConnections = 5;
  g.throttledSubmissions = 2;
  g.replicaUp = 0;
  std::string text = m.Text(g);
  std::map<std::string, std::string> samples;
  std::map<std::string, int> typed;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    if (line.rfind("# TYPE ", 0) == 0) {
      // "# TYPE " is 7 characters, so the family name runs from there to the next space; counting
      // it catches a second announcement.
      std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_EQ(++typed[name], 1) << "announced twice: " << name;
      continue;
    }
    if (line[0] == '#') continue;
    std::string name = line.substr(0, line.find_first_of("{ "));
    std::string family = name;
    // A sample name not itself announced loses a _bucket, _sum or _count suffix to find its
    // histogram family, e.g. hiscore_http_request_duration_seconds_count becomes
    // hiscore_http_request_duration_seconds. A family whose own announced name ends in such a
    // suffix keeps it.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      if (!typed.count(family) && family.size() > std::strlen(suffix) &&
          family.compare(family.size() - std::strlen(suffix), std::string::npos, suffix) == 0) {
        family = family.substr(0, family.size() - std::strlen(suffix));
      }
    }
    EXPECT_EQ(typed.count(family), 1u) << "a sample before its TYPE line: " << line;
    samples[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
  }
  EXPECT_EQ(samples["hiscore_http_requests_total{route=\"/boards/{game}\",status=\"200\"}"], "2");
  EXPECT_EQ(samples["hiscore_http_requests_total{route=\"/go/hiscore\",status=\"503\"}"], "1");
  EXPECT_EQ(samples["hiscore_http_requests_total{route=\"other\",status=\"other\"}"], "1");
  EXPECT_EQ(samples["hiscore_http_request_duration_seconds_count{route=\"/boards/{game}\"}"], "2");
  // The 5.5 s request lies above the 5 bound, so that bucket stays 0 even though the request is
  // counted.
  EXPECT_EQ(samples["hiscore_http_request_duration_seconds_bucket{route=\"/go/hiscore\",le=\"5\"}"], "0");
  EXPECT_EQ(samples["hiscore_store_errors_total{database=\"replica\",operation=\"list\"}"], "1");
  EXPECT_EQ(samples["hiscore_store_errors_total{database=\"primary\",operation=\"list\"}"], "0");
  EXPECT_EQ(samples.count("hiscore_store_errors_total{database=\"primary\",operation=\"add_score\"}"), 0u)
      << "an operation never called has no series";
  EXPECT_EQ(samples["hiscore_store_read_fallbacks_total"], "1");
  EXPECT_EQ(samples["hiscore_store_replica_up"], "0");
  EXPECT_EQ(samples["hiscore_store_queue_length"], "7");
  EXPECT_EQ(samples["hiscore_password_queue_length"], "3");
  EXPECT_EQ(samples["hiscore_http_open_connections"], "5");
  EXPECT_EQ(samples["hiscore_throttled_requests_total{limit=\"submissions\"}"], "2");
  // Process figures come from the running test binary, so only plausible ranges are checked, not
  // exact values.
  EXPECT_GT(std::stod(samples["process_resident_memory_bytes"]), 1e6);
  EXPECT_GT(std::stod(samples["process_start_time_seconds"]), 1.7e9);
}

}  // namespace
}  // namespace hiscore
