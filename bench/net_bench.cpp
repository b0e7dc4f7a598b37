// HTTP: 1,000 sequential 1 KiB requests and one 10 MiB reply from a loopback server, through our
// request object (worker thread, polled as the movie polls) and through libcurl's easy interface
// directly, in the same run against the same server. Both keep their connection between
// requests: ours through its session, libcurl's easy interface by reusing its handle, as a
// program using it for a series of requests would.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <sys/resource.h>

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
//   body in writes that end short of a full segment. With Nagle's algorithm on, such a short
//   segment waits until everything sent before it is acknowledged, and a client in
//   request-reply rhythm delays its acknowledgement (40 ms on Linux). Linux acknowledges at once
//   at a connection's start, so a client that opens a connection per request hardly meets it; one
//   that keeps its connection does. Measured against this server through a kept connection: a
//   1 KiB request took 0.2 ms as a connection's first and 42-49 ms as most later ones (median
//   43 ms) with Nagle, 0.03 ms with TCP_NODELAY; 10 MiB replies showed single stalls of 43-73 ms.
// - Connections kept for many requests (the library closes one after 5 by default).
// - The 10 MiB body written from one buffer in one call, not rebuilt and written 64 KiB at a time
//   with a readiness poll before each write: the server's share of the two processors is then
//   small and the same for both clients.
void StartServer() {
  static httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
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

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per reply, over the whole process (the server's are none: it sends from one buffer).
void CountFaults(benchmark::State& state, long before) {
  state.counters["faults_per_reply"] =
      benchmark::Counter(static_cast<double>(MinorFaults() - before) / static_cast<double>(state.iterations()));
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
  long faults = MinorFaults();
  for (auto _ : state) benchmark::DoNotOptimize(OursFetch(url));
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (10 << 20));
}

void CurlTenMiB(benchmark::State& state) {
  std::string url = Url("/big");
  CURL* easy = curl_easy_init();
  long faults = MinorFaults();
  for (auto _ : state) benchmark::DoNotOptimize(CurlFetch(easy, url));
  CountFaults(state, faults);
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (10 << 20));
}

}  // namespace

BENCHMARK(OursThousandSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlThousandSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OursTenMiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CurlTenMiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  // Both clients grow a 10 MiB reply in memory. Whether that memory is pages the C library
  // already holds or fresh ones the kernel must fault in (about 6,600 faults a reply for
  // libcurl's collector here) depends on the C library's mmap threshold, which it raises by
  // itself once large blocks have been freed: that is, on what ran before in the process. With
  // the benchmarks in random order, libcurl's 10 MiB figure was two-valued, about 10 ms or 24 ms
  // on this machine, as the faults per reply were 0 or 6,600. Fixed thresholds make every run
  // meet the same allocator, with large blocks kept and reused, so that both sides measure the
  // transfer and not the kernel's page faults (the count per reply is printed beside it).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StartServer();
  return twbench::RunWithRatios(argc, argv,
                                {{"OursThousandSmall", "CurlThousandSmall", "goal: time at most 1.5x", true},
                                 {"OursTenMiB", "CurlTenMiB", "goal: speed at least 0.9x", true}});
}
