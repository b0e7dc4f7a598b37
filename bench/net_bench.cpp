// HTTP: 1,000 sequential 1 KiB requests and one 10 MiB reply from a loopback server, through our
// request object (worker thread, polled as the movie polls) and through libcurl's easy interface
// directly, in the same run against the same server. Both keep their connection between
// requests: ours through its session, libcurl's easy interface by reusing its handle, as a
// program using it for a series of requests would.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_ratios.h"
#include "core/str.h"
#include "net/http_form_request.h"

namespace {

int gPort = 0;

// The server answers as a production server does, so that the figures are the clients' own:
// - TCP_NODELAY. The server library sends a reply's head and its body in separate writes, and a
//   10 MiB body in writes that end short of a full segment. With Nagle's algorithm on, such a
//   short segment waits until everything sent before it is acknowledged, and a client in
//   request-reply rhythm delays its acknowledgement (40 ms on Linux). Measured here against
//   this server through a kept connection: a 1 KiB request took 0.2 ms or 42-49 ms depending on
//   which side of that race it fell (medians 43 ms with Nagle, 0.03 ms with TCP_NODELAY), and
//   10 MiB replies showed single 43-73 ms stalls. Fresh connections hide it (Linux acknowledges
//   at once at a connection's start), which is why the figure of a client that opens a new
//   connection for each request and one that keeps it differed by whole delayed acknowledgements.
// - The 10 MiB body written from one buffer in one call, not rebuilt and written 64 KiB at a time
//   with a readiness poll before each write: the server's share of the two processors is then
//   small and the same for both clients.
void StartServer() {
  static httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);  // a production server's figure; the library's is 5
  static const std::string big(10u << 20, 'b');
  server.Get("/kib", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(1024, 'k'), "text/plain"); });
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(big.size(), "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
      sink.write(big.data() + offset, length);
      return true;
    });
  });
  gPort = server.bind_to_any_port("127.0.0.1");
  std::thread([] { server.listen_after_bind(); }).detach();
}

std::string Url(const char* path) { return "http://127.0.0.1:" + std::to_string(gPort) + path; }

size_t OursFetch(const std::string& url) {
  tw::HttpFormRequest request;
  request.Begin(tw::Str(url.c_str()));
  request.Start();
  // Polled without sleeping, giving the processor up between looks, so that the figure is the
  // transfer's own and not the granularity of a sleep (one of 50 us lasts 100 to 150 us here).
  while (request.GetStatus() == tw::TransferStatus::Running) std::this_thread::yield();
  const char* reply = request.GetReply();
  return reply ? std::char_traits<char>::length(reply) : 0;
}

// The reply is kept in memory, as ours keeps it.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One easy handle for all of a benchmark's requests: it keeps its connection between them.
size_t CurlFetch(CURL* easy, const std::string& url) {
  std::string got;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "twlib");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
  curl_easy_perform(easy);
  return got.size();
}

void OursThousandSmall(benchmark::State& state) {
  std::string url = Url("/kib");
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(OursFetch(url));
  state.counters["per_request_us"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void CurlThousandSmall(benchmark::State& state) {
  std::string url = Url("/kib");
  CURL* easy = curl_easy_init();
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(CurlFetch(easy, url));
  curl_easy_cleanup(easy);
  state.counters["per_request_us"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void OursTenMiB(benchmark::State& state) {
  std::string url = Url("/big");
  for (auto _ : state) benchmark::DoNotOptimize(OursFetch(url));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (10 << 20));
}

void CurlTenMiB(benchmark::State& state) {
  std::string url = Url("/big");
  CURL* easy = curl_easy_init();
  for (auto _ : state) benchmark::DoNotOptimize(CurlFetch(easy, url));
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (10 << 20));
}

}  // namespace

BENCHMARK(OursThousandSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlThousandSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OursTenMiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CurlTenMiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StartServer();
  return twbench::RunWithRatios(argc, argv,
                                {{"OursThousandSmall", "CurlThousandSmall", "goal: time at most 1.5x", true},
                                 {"OursTenMiB", "CurlTenMiB", "goal: speed at least 0.9x", true}});
}
