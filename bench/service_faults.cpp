// The reference service as an operator meets it when its database misbehaves, each figure printed
// beside the bound the service is set to keep:
//   a stalled database: every PostgreSQL process stopped (SIGSTOP) for 10 s. The latency of the
//   games page, "tables", a board and a submission, healthy and while stalled, what came back,
//   and how long after the database resumes a submission is accepted again; beside them the
//   store deadline the service is started with (2 s). A page that needs no store should stay in
//   milliseconds.
//   slow readers: 300 connections ask for a 500-score list of about 4 MB each and read nothing.
//   The service's resident memory over 20 s, beside what 300 whole replies would take.
// A program, not a test: it prints figures and exits 0 whatever they are.
//   service_faults_bench
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "xtra_request.h"

namespace {

using Clock = std::chrono::steady_clock;
using hiscore::test::Response;

const int kStoreSeconds = 2;
const double kStallSeconds = 10;
const int kHealthyRuns = 50;
const int kConcurrentSubmitters = 4;
// The clients stop sending a deadline and a little before the database resumes, so that every
// request measured while stalled is answered, or should be, before it resumes.
const double kStalledSendSeconds = kStallSeconds - kStoreSeconds - 0.5;
// While stalled, each client sends at most one request this often, so that the fast pages are
// sampled without flooding a shared machine.
const std::chrono::milliseconds kStalledGap(100);

const int kReaders = 300;
const int kReaderAddresses = 30;
const int kSendSeconds = 10;
const int kReplyMemoryMb = 64;  // the service's default
const double kSampleSeconds = 20;
const char kListTarget[] = "/go/hiscore?lang=en&ver=1.0&game=Demo&action=get&type=Easy&numScores=500";

double SecondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::atomic<int> gNextGuid{1};

std::string NextSubmission(const std::string& name = "faults", const std::string& data = "") {
  int n = gNextGuid.fetch_add(1);
  hiscore::test::ScoreToSend s(hiscore::test::GuidText(n), 1000 + n % 1000, name);
  s.data = data;
  return hiscore::test::SubmitTarget(s);
}

// One kind of request: its name as printed, the path of its next request, whether its answer
// reads or writes the store, and what a good answer is called. Kinds() lists the submission last.
struct Kind {
  const char* name;
  std::function<std::string()> target;
  bool needsStore;
  const char* good;
};

std::vector<Kind> Kinds() {
  return {{"GET /", [] { return std::string("/"); }, false, "200"},
          {"tables", [] { return std::string("/go/hiscore?lang=en&ver=1.0&game=Demo&action=tables"); }, false, "200"},
          {"board /boards/Demo", [] { return std::string("/boards/Demo"); }, true, "200"},
          {"submission", [] { return NextSubmission(); }, true, "accepted"}};
}

// What a client makes of an answer: none in time, a status other than 200, a "message" (for a
// submission: not accepted, so the game keeps the score to send again), or a good answer.
std::string Outcome(const Response& r, const char* good) {
  if (!r.answered) return "no answer";
  if (r.status != 200) return std::to_string(r.status);
  if (r.body.find("<message>") != std::string::npos) return "message";
  return good;
}

// The latencies of one kind of request in one phase, and how often each outcome came back.
struct Latencies {
  std::vector<double> ms;
  std::map<std::string, int> outcomes;

  void Add(double took, const std::string& outcome) {
    ms.push_back(took);
    ++outcomes[outcome];
  }
  void Add(const Latencies& more) {
    ms.insert(ms.end(), more.ms.begin(), more.ms.end());
    for (const auto& o : more.outcomes) outcomes[o.first] += o.second;
  }
  double Percentile(double p) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[static_cast<size_t>(p * (sorted.size() - 1))];
  }
  std::string Outcomes() const {
    std::string text;
    for (const auto& o : outcomes) text += (text.empty() ? "" : ", ") + std::to_string(o.second) + " " + o.first;
    return text;
  }
  void Print(const char* what, const char* phase, const char* bound) const {
    std::printf("  %-26s %-8s %5zu %9.2f %9.2f %9.2f  %-9s %s\n", what, phase, ms.size(), Percentile(0.5),
                Percentile(0.95), ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), bound, Outcomes().c_str());
  }
};

void PrintLatencyHeader() {
  std::printf("  %-26s %-8s %5s %9s %9s %9s  %-9s %s\n", "request", "database", "n", "p50 ms", "p95 ms", "worst ms",
              "bound", "came back");
}

// A loopback address of its own for each request: the service keeps its default limits per
// address, and each request here stands for another player.
std::string NextPlayer() {
  static std::atomic<uint32_t> players{1};
  uint32_t n = players++;
  return "127." + std::to_string(1 + ((n >> 16) & 0x7f)) + "." + std::to_string((n >> 8) & 0xff) + "." +
         std::to_string(1 + (n & 0xff) % 254);
}

void Send(int port, const Kind& kind, Latencies* into) {
  auto sent = Clock::now();
  Response r = hiscore::test::Request(port, kind.target(), 30, NextPlayer().c_str());
  into->Add(SecondsSince(sent) * 1000, Outcome(r, kind.good));
}

// Sends `kind` one request after another until `stop`, at most one per kStalledGap.
Latencies SendUntil(int port, const Kind& kind, const std::atomic<bool>& stop) {
  Latencies mine;
  while (!stop.load()) {
    auto next = Clock::now() + kStalledGap;
    Send(port, kind, &mine);
    std::this_thread::sleep_until(next);
  }
  return mine;
}

// Stops processes with SIGSTOP while it lives, or until Resume(): a database that takes
// connections and queries and answers none.
class Stall {
 public:
  explicit Stall(std::vector<int> pids) : mPids(std::move(pids)) {
    for (int p : mPids) kill(p, SIGSTOP);
  }
  ~Stall() { Resume(); }
  void Resume() {
    for (int p : mPids) kill(p, SIGCONT);
    mPids.clear();
  }

 private:
  std::vector<int> mPids;
};

// Submits one score after another until one is accepted; the seconds that took, or -1 when none
// was within `limit` seconds.
double UntilAccepted(int port, double limit, int* tries) {
  auto start = Clock::now();
  *tries = 0;
  while (SecondsSince(start) < limit) {
    ++*tries;
    Response r = hiscore::test::Request(port, NextSubmission(), 30, NextPlayer().c_str());
    if (Outcome(r, "accepted") == "accepted") return SecondsSince(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Stops the database's processes for kStallSeconds, and meanwhile sends each kind of request
// from a client of its own, one after another, and submissions from a few more clients at once.
// Once the database resumes, submits until a score is accepted: the seconds that took (-1 when
// none was), `*tries` the submissions sent.
double WhileStalled(int port, const std::vector<int>& pids, const std::vector<Kind>& kinds,
                    std::vector<Latencies>* stalled, Latencies* concurrent, int* tries) {
  const Kind& submission = kinds.back();
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::thread> clients;
  Stall stall(pids);
  auto stalledAt = Clock::now();
  for (size_t k = 0; k < kinds.size(); ++k) {
    clients.emplace_back([&, k] { (*stalled)[k] = SendUntil(port, kinds[k], stop); });
  }
  for (int c = 0; c < kConcurrentSubmitters; ++c) {
    clients.emplace_back([&] {
      Latencies mine = SendUntil(port, submission, stop);
      std::lock_guard<std::mutex> lock(mutex);
      concurrent->Add(mine);
    });
  }
  auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  std::this_thread::sleep_until(stalledAt + seconds(kStalledSendSeconds));
  stop = true;
  std::this_thread::sleep_until(stalledAt + seconds(kStallSeconds));
  stall.Resume();
  double recovered = UntilAccepted(port, 30, tries);
  for (std::thread& t : clients) t.join();
  return recovered;
}

void StalledDatabase(const std::string& folder) {
  std::printf("\nA stalled database: PostgreSQL, every server process stopped for %.0f s, the service started with "
              "--store-seconds %d\n",
              kStallSeconds, kStoreSeconds);
  std::string why;
  hiscore::test::PostgresCluster cluster;
  std::string db;
  if (!cluster.Start(&why) || (db = cluster.NewDatabase(&why)).empty()) {
    std::printf("  not measured: no PostgreSQL server could be had: %s\n", why.c_str());
    return;
  }
  hiscore::test::ServiceProcess service;
  std::string log = folder + "/stalled.log";
  if (!service.Start(db, log, {"--store-seconds", std::to_string(kStoreSeconds)})) {
    std::printf("  not measured: the service did not start: %s\n", hiscore::test::FileText(log).c_str());
    return;
  }
  int port = service.port();
  std::string bound = std::to_string(kStoreSeconds * 1000) + " ms";
  std::vector<Kind> kinds = Kinds();
  std::vector<Latencies> healthy(kinds.size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (int i = 0; i < kHealthyRuns; ++i) Send(port, kinds[k], &healthy[k]);
  }

  std::vector<int> pids = cluster.Processes();
  if (pids.empty()) {
    std::printf("  not measured: the PostgreSQL server's processes were not found\n");
    return;
  }
  std::vector<Latencies> stalled(kinds.size());
  Latencies concurrent;
  int tries = 0;
  double recovered = WhileStalled(port, pids, kinds, &stalled, &concurrent, &tries);
  std::printf("  %zu server processes stopped; requests sent in the first %.1f s of the stall; bound: the store "
              "deadline for a request that needs the store, none for one that does not (it should stay in "
              "milliseconds)\n",
              pids.size(), kStalledSendSeconds);
  PrintLatencyHeader();
  for (size_t k = 0; k < kinds.size(); ++k) {
    const char* b = kinds[k].needsStore ? bound.c_str() : "no store";
    healthy[k].Print(kinds[k].name, "healthy", b);
    stalled[k].Print(kinds[k].name, "stalled", b);
  }
  std::string concurrentName = std::to_string(kConcurrentSubmitters) + " submitting at once";
  concurrent.Print(concurrentName.c_str(), "stalled", bound.c_str());
  if (recovered < 0) {
    std::printf("  after the database resumed: no submission accepted within 30 s (%d tries)\n", tries);
  } else {
    std::printf("  after the database resumed: a submission accepted again after %.3f s (%d tries)\n", recovered,
                tries);
  }
  service.Stop(20);
}

// How often `text` occurs in the file at `path`.
size_t Occurrences(const std::string& path, const std::string& text) {
  std::string all = hiscore::test::FileText(path);
  size_t n = 0;
  for (size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size()) ++n;
  return n;
}

// Stores 500 scores whose name and data are 700 quotes each, written "&quot;" in a reply: a
// 500-score list is then over 4 MB. The number accepted.
int FillWithLongScores(int port) {
  std::atomic<int> accepted{0};
  std::vector<std::thread> fill;
  for (int t = 0; t < 4; ++t) {
    fill.emplace_back([&] {
      for (int i = 0; i < 125; ++i) {
        Response r = hiscore::test::Request(port, NextSubmission(std::string(700, '"'), std::string(700, '"')), 30,
                                            NextPlayer().c_str());
        if (Outcome(r, "accepted") == "accepted") ++accepted;
      }
    });
  }
  for (std::thread& t : fill) t.join();
  return accepted.load();
}

// What a reader that read nothing finds in its socket afterwards: a whole reply (a list, or a
// message and its text), the start of one that was cut short, or nothing.
std::string WhatCameBack(int socket) {
  Response r = hiscore::test::ReadResponse(socket, 0.05);
  if (r.status == 0) return "nothing";
  if (!r.answered) return "a reply cut short (HTTP " + std::to_string(r.status) + ")";
  size_t message = r.body.find("<message>");
  if (message != std::string::npos) {
    size_t start = r.body.find_first_not_of(" \r\n\t", message + 9);
    size_t end = r.body.find_last_not_of(" \r\n\t", r.body.find('<', start) - 1);
    return "message \"" + r.body.substr(start, end + 1 - start) + "\"";
  }
  if (r.body.find("<scores>") != std::string::npos) return "the whole list";
  return "HTTP " + std::to_string(r.status);
}

void SlowReaders(const std::string& folder) {
  std::printf("\nSlow readers: SQLite, %d connections from %d addresses ask for 500 scores and read nothing; the "
              "service started with --send-seconds %d (reply memory budget %d MB)\n",
              kReaders, kReaderAddresses, kSendSeconds, kReplyMemoryMb);
  hiscore::test::ServiceProcess service;
  std::string log = folder + "/readers.log";
  if (!service.Start(folder + "/readers.db", log,
                     {"--send-seconds", std::to_string(kSendSeconds)})) {
    std::printf("  not measured: the service did not start: %s\n", hiscore::test::FileText(log).c_str());
    return;
  }
  int port = service.port();
  int stored = FillWithLongScores(port);
  Response whole = hiscore::test::Request(port, kListTarget, 30);
  size_t replyBytes = whole.headers.size() + 4 + whole.body.size();
  std::printf("  %d scores stored; one whole reply: %.2f MB\n", stored, replyBytes / 1e6);
  size_t listsBefore = Occurrences(log, "action=get");
  long baselineKb = service.ResidentKb();

  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    std::string source = "127.0.5." + std::to_string(i % kReaderAddresses + 1);
    int s = hiscore::test::Connect(port, source.c_str());
    if (s < 0) continue;
    int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    hiscore::test::SendAll(s, std::string("GET ") + kListTarget + " HTTP/1.1\r\nHost: x\r\n\r\n");
    readers.push_back(s);
  }
  // Each request's log line is written as it ends: answered whole, refused busy, or cut.
  auto start = Clock::now();
  long sampledPeakKb = baselineKb, endedKb = -1;
  double endedAt = -1;
  while (SecondsSince(start) < kSampleSeconds) {
    long now = service.ResidentKb();
    sampledPeakKb = std::max(sampledPeakKb, now);
    if (endedAt < 0 && Occurrences(log, "action=get") - listsBefore >= readers.size()) {
      endedAt = SecondsSince(start);
      endedKb = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  long lateKb = service.ResidentKb();
  long hwmKb = service.PeakKb();
  std::map<std::string, int> cameBack;
  for (int s : readers) {
    ++cameBack[WhatCameBack(s)];
    close(s);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long closedKb = service.ResidentKb();

  std::printf("  %zu readers connected; what each found in its socket after %.0f s:\n", readers.size(), kSampleSeconds);
  for (const auto& c : cameBack) std::printf("  %5d  %s\n", c.second, c.first.c_str());
  std::printf("  %-52s %10s\n", "resident memory", "MB");
  auto row = [](const std::string& what, double kb) { std::printf("  %-52s %10.1f\n", what.c_str(), kb / 1024); };
  row("before the readers", baselineKb);
  row("peak, sampled every 200 ms", sampledPeakKb);
  row("peak, as the kernel counts it (VmHWM)", hwmKb);
  if (endedAt >= 0) {
    char what[80];
    std::snprintf(what, sizeof what, "once every reader was answered or cut (%.1f s)", endedAt);
    row(what, endedKb);
  } else {
    std::printf("  not every reader was answered or cut within %.0f s\n", kSampleSeconds);
  }
  row("after " + std::to_string(static_cast<int>(kSampleSeconds)) + " s, sockets still open", lateKb);
  row("2 s after the readers closed their sockets", closedKb);
  row("bound: the reply memory budget", kReplyMemoryMb * 1024.0);
  row("unbounded: " + std::to_string(readers.size()) + " whole replies held", readers.size() * replyBytes / 1024.0);
  service.Stop(20);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char made[] = "/tmp/twxtra-faults-bench-XXXXXX";
  if (mkdtemp(made) == nullptr) {
    std::printf("service_faults_bench: cannot make a temporary folder\n");
    return 1;
  }
  std::string folder = made;
  std::printf("service_faults_bench: the reference service under database faults, on %u cores\n",
              std::thread::hardware_concurrency());
  StalledDatabase(folder);
  SlowReaders(folder);
  std::system(("rm -rf " + folder).c_str());
  return 0;
}
