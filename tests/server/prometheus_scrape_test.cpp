// Debian's Prometheus scraping the service on loopback: what it reads is the text format it
// accepts (promtool's check too), its query API shows the request counter moving after a few
// requests, and a service whose metrics-allow leaves out the scraper's address refuses it.
// Skipped when Prometheus is not installed (scripts/bootstrap installs it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

const char kPrometheus[] = "/usr/bin/prometheus";
const char kPromtool[] = "/usr/bin/promtool";
const char kTables[] = "/go/hiscore?lang=en&ver=1.0&game=Demo&action=tables";

// Prometheus as a child process, its data in `folder`, listening on 127.0.0.1.
class Prometheus {
 public:
  ~Prometheus() {
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      int status = 0;
      waitpid(mPid, &status, 0);
    }
  }
  bool Start(const std::string& folder, const std::string& config) {
    std::ofstream(folder + "/prometheus.yml") << config;
    for (int attempt = 0; attempt < 3; ++attempt) {
      mPort = FreePort();
      std::vector<std::string> args = {kPrometheus, "--config.file=" + folder + "/prometheus.yml",
                                       "--storage.tsdb.path=" + folder + "/data",
                                       "--web.listen-address=127.0.0.1:" + std::to_string(mPort), "--log.level=warn"};
      mPid = fork();
      if (mPid == 0) {
        freopen((folder + "/prometheus.log").c_str(), "a", stderr);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(kPrometheus, argv.data());
        _exit(127);
      }
      // Ready once its API answers.
      for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(30);) {
        int status = 0;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
          mPid = -1;
          break;
        }
        if (Request(mPort, "/-/ready", 2).status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return false;
  }
  // The result of an instant query, as JSON; null when it failed.
  nlohmann::json Query(const std::string& query) const {
    Response r = Request(mPort, "/api/v1/query?query=" + UrlEncode(query), 10);
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || body["status"] != "success") return nullptr;
    return body["data"]["result"];
  }
  // The value of a query that gives one series; -1 when it gives none.
  double Value(const std::string& query) const {
    nlohmann::json result = Query(query);
    if (!result.is_array() || result.size() != 1) return -1;
    return std::atof(result[0]["value"][1].get<std::string>().c_str());
  }
  nlohmann::json Targets() const {
    return nlohmann::json::parse(Request(mPort, "/api/v1/targets", 10).body, nullptr, false);
  }

 private:
  pid_t mPid = -1;
  int mPort = 0;
};

template <typename Condition>
bool Eventually(double seconds, Condition condition) {
  for (auto start = Clock::now(); Clock::now() - start < std::chrono::duration<double>(seconds);
       std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    if (condition()) return true;
  }
  return condition();
}

TEST(PrometheusScrapeTest, CountersMoveAndAnAddressNotAllowedIsRefused) {
  if (access(kPrometheus, X_OK) != 0) GTEST_SKIP() << "Prometheus is not installed; scripts/bootstrap installs it";
  Folder folder;
  ServiceProcess open, closed;
  ASSERT_TRUE(open.Start(folder.path + "/open.db", folder.path + "/open.log")) << FileText(folder.path + "/open.log");
  ASSERT_TRUE(closed.Start(folder.path + "/closed.db", folder.path + "/closed.log", {"--metrics-allow", "10.0.0.0/8"}))
      << FileText(folder.path + "/closed.log");

  // What Prometheus will read passes promtool's checks of the format and of the names.
  Response exposition = Request(open.port(), "/metrics", 10);
  ASSERT_EQ(exposition.status, 200);
  std::ofstream(folder.path + "/metrics.txt") << exposition.body;
  std::string check = std::string(kPromtool) + " check metrics < " + folder.path + "/metrics.txt > " + folder.path +
                      "/promtool.txt 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << FileText(folder.path + "/promtool.txt");

  Prometheus prometheus;
  ASSERT_TRUE(prometheus.Start(folder.path,
                               "global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                               "scrape_configs:\n"
                               "  - job_name: open\n    static_configs:\n      - targets: ['127.0.0.1:" +
                                   std::to_string(open.port()) + "']\n"
                                   "  - job_name: closed\n    static_configs:\n      - targets: ['127.0.0.1:" +
                                   std::to_string(closed.port()) + "']\n"))
      << FileText(folder.path + "/prometheus.log");
  ASSERT_TRUE(Eventually(30, [&] { return prometheus.Value("up{job=\"open\"}") == 1; }))
      << FileText(folder.path + "/prometheus.log");

  const std::string counter = "sum(hiscore_http_requests_total{job=\"open\",route=\"/go/hiscore\",status=\"200\"})";
  double before = prometheus.Value(counter);
  if (before < 0) before = 0;  // no such request yet: no series
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Request(open.port(), kTables, 10).status, 200);
  EXPECT_TRUE(Eventually(30, [&] { return prometheus.Value(counter) >= before + 5; }))
      << "the counter is " << prometheus.Value(counter) << ", was " << before;
  EXPECT_TRUE(Eventually(30, [&] {
    return prometheus.Value("sum(hiscore_http_request_duration_seconds_count{job=\"open\",route=\"/go/hiscore\"})") >=
           before + 5;
  }));

  // The service that allows only 10.0.0.0/8 refuses the scraper on 127.0.0.1.
  ASSERT_TRUE(Eventually(30, [&] { return prometheus.Value("up{job=\"closed\"}") == 0; }));
  nlohmann::json targets = prometheus.Targets();
  std::string refusal;
  for (const auto& target : targets["data"]["activeTargets"]) {
    if (target["labels"]["job"] == "closed") refusal = target["lastError"].get<std::string>();
  }
  EXPECT_NE(refusal.find("403"), std::string::npos) << targets.dump();
  EXPECT_NE(FileText(folder.path + "/closed.log").find("refused: address not in metrics-allow"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace hiscore
