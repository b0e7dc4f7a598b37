// A bounded load run of the reference service on loopback: client threads send submissions and
// score lists for a few seconds; every accepted submission must be stored exactly once. Prints
// requests per second and latency percentiles.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/data_cipher.h"
#include "core/xml_node.h"
#include "service.h"
#include "store.h"

namespace {

const char kKey[] = "ZGVtby1nYW1lLWtleQ==";

std::string EncryptedScore(int client, int n) {
  char guid[33];
  std::snprintf(guid, sizeof guid, "%08x%024x", client, n);
  tw::XmlNode s("score");
  s.SetAttribute("guid", guid);
  s.SetAttribute("name", ("player" + std::to_string(client)).c_str());
  s.SetAttribute("type", "Arcade");
  s.SetAttribute("score", (n * 7919 + client) % 100000);
  std::string doc = "<?xml version=\"1.0\"?>\n" + std::string(s.ToText().CStr());
  tw::DataCipher cipher{tw::Str(kKey)};
  int size = cipher.Encrypt(doc.data(), static_cast<int>(doc.size()), nullptr, 0, true);
  std::string text(static_cast<size_t>(size), '\0');
  cipher.Encrypt(doc.data(), static_cast<int>(doc.size()), text.data(), size, true);
  return text.c_str();
}

}  // namespace

int main() {
  char folder[] = "/tmp/twload.XXXXXX";
  std::string db = std::string(mkdtemp(folder)) + "/load.db";
  hiscore::Store store(db);
  hiscore::Service service(&store, {{"Demo", kKey}});
  httplib::Server server;
  server.Get("/go/hiscore", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(service.Handle(hiscore::Fields(req.params.begin(), req.params.end())), "text/xml");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });

  const int clients = 4;
  const auto duration = std::chrono::seconds(3);
  std::atomic<int> accepted{0}, refused{0}, lists{0}, failures{0};
  std::mutex latencyLock;
  std::vector<double> latencies;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      std::vector<double> mine;
      for (int n = 0; std::chrono::steady_clock::now() - start < duration; ++n) {
        auto t0 = std::chrono::steady_clock::now();
        httplib::Params params;
        params.emplace("game", "Demo");
        if (n % 2 == 0) {
          params.emplace("action", "submit");
          params.emplace("score", EncryptedScore(c, n));
        } else {
          params.emplace("action", "get");
          params.emplace("type", "Arcade");
          params.emplace("numScores", "100");
        }
        auto res = client.Get("/go/hiscore", params, httplib::Headers());
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!res || res->status != 200) {
          ++failures;
        } else if (n % 2 == 1) {
          ++lists;
        } else if (res->body.find("<message>") == std::string::npos) {
          ++accepted;
        } else {
          ++refused;
        }
      }
      std::lock_guard<std::mutex> lock(latencyLock);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server.stop();
  listener.join();

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies.empty() ? 0 : latencies[static_cast<size_t>(p * (latencies.size() - 1))]; };
  size_t stored = store.Scores("Demo", "Arcade", 0, 1 << 30).size();
  std::printf("requests: %zu in %.2f s, %.0f per second (%d clients)\n", latencies.size(), seconds,
              latencies.size() / seconds, clients);
  std::printf("latency: median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n", pct(0.5), pct(0.99), pct(1.0));
  std::printf("submissions accepted %d, refused %d; score lists %d; failed requests %d\n", accepted.load(),
              refused.load(), lists.load(), failures.load());
  std::printf("stored %zu: %s\n", stored, stored == static_cast<size_t>(accepted.load()) ? "every accepted submission exactly once" : "MISMATCH");
  return stored == static_cast<size_t>(accepted.load()) && failures == 0 ? 0 : 1;
}
