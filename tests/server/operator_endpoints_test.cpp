// The operator's endpoints of the service as a process: /metrics only to the addresses allowed
// (judged through a trusted proxy as the limits judge a client), the counters moving with the
// requests, /healthz and /readyz, an address of their own, and JSON log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"

namespace hiscore {
namespace test {
namespace {

const char kTables[] = "/go/hiscore?lang=en&ver=1.0&game=Demo&action=tables";

// GET `path` from the loopback address `source`, with an X-Forwarded-For header when one is given.
Response Get(int port, const std::string& path, const char* source = "127.0.0.1", const std::string& forwardedFor = "") {
  int s = Connect(port, source);
  if (s < 0) return Response();
  SendAll(s, "GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" +
                 (forwardedFor.empty() ? "" : "X-Forwarded-For: " + forwardedFor + "\r\n") + "\r\n");
  Response r = ReadResponse(s, 10);
  close(s);
  return r;
}

// The value of one sample line of an exposition ("" when there is none).
std::string Sample(const std::string& exposition, const std::string& series) {
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, series.size() + 1, series + " ") == 0) return line.substr(series.size() + 1);
  }
  return "";
}

// The exposition once `series` has `value`: a request is counted once its reply is sent, which
// may be a moment after its client has read it. What it was at the last try when it never does.
std::string MetricsShowing(int port, const std::string& series, const std::string& value) {
  std::string metrics;
  for (int i = 0; i < 100; ++i) {
    metrics = Get(port, "/metrics").body;
    if (Sample(metrics, series) == value) break;
    usleep(20000);
  }
  return metrics;
}

TEST(OperatorEndpointsTest, MetricsOnlyToAllowedAddresses) {
  Folder folder;
  ServiceProcess service;
  ASSERT_TRUE(service.Start(folder.path + "/scores.db", folder.path + "/service.log",
                            {"--metrics-allow", "127.0.0.1", "--trusted-proxy", "127.0.0.3"}))
      << FileText(folder.path + "/service.log");
  struct Case {
    const char* source;
    const char* forwardedFor;
    int status;
    const char* why;
  } cases[] = {
      {"127.0.0.1", "", 200, "an allowed address"},
      {"127.0.0.2", "", 403, "an address not allowed"},
      {"127.0.0.1", "127.0.0.1", 403, "forwarded by a proxy the service was not told of"},
      {"127.0.0.3", "203.0.113.9", 403, "a trusted proxy's client outside"},
      {"127.0.0.3", "127.0.0.1", 200, "a trusted proxy's allowed client"},
  };
  for (const Case& c : cases) {
    Response r = Get(service.port(), "/metrics", c.source, c.forwardedFor);
    ASSERT_TRUE(r.answered) << c.why;
    EXPECT_EQ(r.status, c.status) << c.why;
    if (c.status == 200) {
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_NE(r.body.find("# TYPE hiscore_http_requests_total counter\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.body.find("hiscore_"), std::string::npos) << c.why << ": " << r.body;
    }
  }

  // The counters move with the requests, and the refusals are counted too.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Get(service.port(), kTables).status, 200);
  ASSERT_EQ(Get(service.port(), "/nowhere").status, 404);
  Response health = Get(service.port(), "/healthz", "127.0.0.2");
  EXPECT_EQ(health.status, 200) << "health is no secret";
  EXPECT_EQ(health.body, "ok\n");
  Response ready = Get(service.port(), "/readyz");
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_EQ(ready.Header("Cache-Control"), "no-store");
  MetricsShowing(service.port(), "hiscore_http_requests_total{route=\"/readyz\",status=\"200\"}", "1");
  std::string metrics =
      MetricsShowing(service.port(), "hiscore_http_requests_total{route=\"/go/hiscore\",status=\"200\"}", "3");
  EXPECT_EQ(Sample(metrics, "hiscore_http_requests_total{route=\"/go/hiscore\",status=\"200\"}"), "3") << metrics;
  EXPECT_EQ(Sample(metrics, "hiscore_http_requests_total{route=\"other\",status=\"404\"}"), "1");
  EXPECT_EQ(Sample(metrics, "hiscore_http_requests_total{route=\"/metrics\",status=\"403\"}"), "3");
  EXPECT_EQ(Sample(metrics, "hiscore_http_request_duration_seconds_count{route=\"/go/hiscore\"}"), "3");
  EXPECT_EQ(Sample(metrics, "hiscore_store_errors_total{database=\"primary\",operation=\"check_write\"}"), "0")
      << "/readyz wrote to the store";
  EXPECT_GE(std::stoi(Sample(metrics, "hiscore_http_open_connections")), 1);
  EXPECT_GT(std::stod(Sample(metrics, "process_resident_memory_bytes")), 1e6);
  EXPECT_EQ(service.Stop(10), 0);
}

TEST(OperatorEndpointsTest, AnAddressOfTheirOwnAndJsonLogLines) {
  Folder folder;
  ServiceProcess service;
  int metricsPort = 0;
  bool started = false;
  // A free port may be taken before the service binds it: a few tries.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    metricsPort = FreePort();
    started = service.Start(folder.path + "/scores.db", folder.path + "/service.log",
                            {"--metrics-listen", "127.0.0.1:" + std::to_string(metricsPort), "--log-format", "json"});
  }
  ASSERT_TRUE(started) << FileText(folder.path + "/service.log");
  EXPECT_EQ(Get(service.port(), "/metrics").status, 404) << "not on the game's address";
  EXPECT_EQ(Get(service.port(), "/healthz").status, 200);
  EXPECT_EQ(Get(service.port(), kTables).status, 200);
  std::string metrics =
      MetricsShowing(metricsPort, "hiscore_http_requests_total{route=\"/go/hiscore\",status=\"200\"}", "1");
  EXPECT_EQ(Sample(metrics, "hiscore_http_requests_total{route=\"/go/hiscore\",status=\"200\"}"), "1") << metrics;
  EXPECT_EQ(Get(metricsPort, "/readyz").status, 200);
  EXPECT_EQ(Get(metricsPort, kTables).status, 404) << "only the operator's paths there";
  EXPECT_EQ(service.Stop(10), 0);

  // Every line of the log is one JSON object; the request lines have the text line's fields.
  std::istringstream log(FileText(folder.path + "/service.log"));
  int requests = 0, messages = 0, answered = 0;
  for (std::string line; std::getline(log, line);) {
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    ASSERT_TRUE(object["time"].is_string()) << line;
    if (object.contains("message")) {
      ++messages;
      continue;
    }
    ++requests;
    for (const char* field : {"address", "method", "path", "status", "bytes", "ms", "note"}) {
      EXPECT_TRUE(object.contains(field)) << field << " in " << line;
    }
    // The game's request carries its summary; the one refused on the metrics address has none.
    if (object["path"] == "/go/hiscore" && object["status"] == 200) {
      ++answered;
      EXPECT_EQ(object["action"], "tables");
      EXPECT_EQ(object["game"], "Demo");
    }
  }
  EXPECT_EQ(answered, 1);
  EXPECT_GE(requests, 6);
  EXPECT_GE(messages, 2) << "listening, stopping";
}

}  // namespace
}  // namespace test
}  // namespace hiscore
