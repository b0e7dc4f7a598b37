// Load runs of the reference service, started as its own process on loopback: the built one, or
// the binary named as the first argument (further arguments go to it), so that two versions can
// be set side by side. Prints requests per second and latency percentiles for:
//   a mixed load of submissions and score lists from four clients (every accepted submission
//   must be stored exactly once), "tables" on a kept-alive and on a new connection, a burst of
//   300 connections at once, password submissions while "tables" is timed, and submissions and
//   each category's list with 1,000,000 scores stored.
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/data_cipher.h"
#include "player_address.h"
#include "core/xml_node.h"

namespace {

using Clock = std::chrono::steady_clock;
// Game key given both to the cipher in EncryptedScore and to the service's --game option; both
// sides use the same key, so the service can read the submissions.
const char kKey[] = "ZGVtby1nYW1lLWtleQ==";

// Milliseconds elapsed from `since` to now, as a fractional value on the steady clock.
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Add locks the vector for threads that merge their samples, but Percentile and Print do not, so
// callers use them only after every writer has been joined.
struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
  void Add(const std::vector<double>& more) {
    std::lock_guard<std::mutex> lock(mutex);
    ms.insert(ms.end(), more.begin(), more.end());
  }
  double Percentile(double p) {
    std::sort(ms.begin(), ms.end());
    // Nearest-rank by truncation: with 200 samples, p=0.99 gives index 197.01, so element 197 of
    // the sorted values; no samples gives 0.
    return ms.empty() ? 0 : ms[static_cast<size_t>(p * (ms.size() - 1))];
  }
  void Print(const char* what, double seconds = 0) {
    std::printf("  %-34s n=%-6zu p50 %8.2f ms  p99 %8.2f ms", what, ms.size(), Percentile(0.5), Percentile(0.99));
    // The rate is printed only when the caller passes the phase's duration.
    if (seconds > 0) std::printf("  %7.0f req/s", ms.size() / seconds);
    std::printf("\n");
  }
};

// Builds the score document and encrypts it in two passes: the first call, given no buffer,
// returns the size needed, and the second fills a string of that size.
std::string EncryptedScore(const std::string& guid, const std::string& name, int score, const std::string& password = "") {
  tw::XmlNode s("score");
  s.SetAttribute("guid", guid.c_str());
  s.SetAttribute("name", name.c_str());
  if (!password.empty()) s.SetAttribute("password", password.c_str());
  s.SetAttribute("type", "Arcade");
  s.SetAttribute("score", score);
  std::string doc = "<?xml version=\"1.0\"?>\n" + std::string(s.ToText().CStr());
  tw::DataCipher cipher{tw::Str(kKey)};
  int size = cipher.Encrypt(doc.data(), static_cast<int>(doc.size()), nullptr, 0, true);
  std::string text(static_cast<size_t>(size), '\0');
  cipher.Encrypt(doc.data(), static_cast<int>(doc.size()), text.data(), size, true);
  // Copying through c_str() keeps only the text before the first zero byte in the buffer.
  return text.c_str();
}

// Eight hex digits of `a`, then `b` zero-padded to 24, which makes 32 characters plus the
// terminator. Guid(1, 2) is "00000001", 23 zeros, then "2", so each (a, b) pair gives its own
// GUID.
std::string Guid(unsigned a, unsigned b) {
  char text[33];
  std::snprintf(text, sizeof text, "%08x%024x", a, b);
  return text;
}

class ServiceProcess {
 public:
  // Starts the service and waits up to 300 polls of 20 ms (6 s) for it to write its port; `port`
  // stays 0 if it never does.
  ServiceProcess(std::vector<std::string> command, const std::string& folder) {
    std::string portFile = folder + "/port";
    // main starts the service twice in the same folder, so the previous run's port file is removed
    // first and cannot be read as the new port.
    unlink(portFile.c_str());
    // Port 0 lets the system choose a free port, which the service reports through the port file.
    command.insert(command.end(), {"--listen", "127.0.0.1:0", "--port-file", portFile, "--db", folder + "/load.db",
                                   "--game", std::string("Demo=") + kKey});
    mPid = fork();
    if (mPid == 0) {
      // In the child, the service's stderr is appended to the log, so both runs share one file.
      freopen((folder + "/service.log").c_str(), "a", stderr);
      std::vector<char*> argv;
      for (std::string& a : command) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves the parent's copied state to the parent and
      // skips exit handlers.
      _exit(127);
    }
    for (int i = 0; i < 300 && port == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Reading a missing or empty file leaves port at 0, so the loop keeps waiting.
      std::ifstream(portFile) >> port;
    }
  }
  // Stops the service and reaps it, so the next start and Fill find the database no longer in use.
  ~ServiceProcess() {
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
  }
  int port = 0;

 private:
  pid_t mPid;
};

// Every request gets the next value of one counter shared by all threads as its forwarded address,
// so successive requests come from different players behind the trusted proxy.
httplib::Result Get(httplib::Client& client, httplib::Params params) {
  static std::atomic<uint32_t> players{1};
  params.emplace("game", "Demo");
  return client.Get("/go/hiscore", params, httplib::Headers{{"X-Forwarded-For", PlayerAddress(players++)}});
}

// A reply counts as accepted only with status 200 and no <message> element in its body.
bool Accepted(const httplib::Result& res) { return res && res->status == 200 && res->body.find("<message>") == std::string::npos; }

// Four clients on kept-alive connections, half submissions and half score lists, for 3 s.
// Returns false when an accepted submission is not stored exactly once.
bool MixedLoad(int port, const std::string& db) {
  const int clients = 4;
  std::atomic<int> accepted{0}, failures{0};
  Latencies all;
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      std::vector<double> mine;
      // The 3 s limit is checked before each request, so the last one can finish after it. Even
      // iterations submit and odd ones list.
      for (int n = 0; Clock::now() - start < std::chrono::seconds(3); ++n) {
        auto t0 = Clock::now();
        httplib::Params params;
        if (n % 2 == 0) {
          // Guid(c, n) is unique per client and iteration, so each accepted score should add its
          // own row. For c=1, n=2 the score is (15838+1)%100000 = 15839.
          params = {{"action", "submit"}, {"score", EncryptedScore(Guid(c, n), "player" + std::to_string(c), (n * 7919 + c) % 100000)}};
        } else {
          params = {{"action", "get"}, {"type", "Arcade"}, {"numScores", "100"}};
        }
        auto res = Get(client, params);
        mine.push_back(Ms(t0));
        // Transport errors and non-200 statuses are failures; only submissions are checked for
        // acceptance.
        if (!res || res->status != 200) ++failures;
        else if (n % 2 == 0 && Accepted(res)) ++accepted;
      }
      all.Add(mine);
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  all.Print("mixed submit/get, 4 clients", seconds);
  sqlite3* handle = nullptr;
  // The database is read directly after the load. If no row comes back, stored and distinct stay
  // -1 and the check below fails.
  sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* count = nullptr;
  // Only rows named "player…" are counted, the names this phase submits.
  sqlite3_prepare_v2(handle, "SELECT COUNT(*), COUNT(DISTINCT guid) FROM scores WHERE name LIKE 'player%'", -1, &count, nullptr);
  int stored = -1, distinct = -1;
  if (sqlite3_step(count) == SQLITE_ROW) {
    stored = sqlite3_column_int(count, 0);
    distinct = sqlite3_column_int(count, 1);
  }
  sqlite3_finalize(count);
  sqlite3_close(handle);
  // Passes only if the stored rows equal the accepted count, no GUID repeats, and no request
  // failed.
  bool ok = stored == accepted.load() && distinct == stored && failures == 0;
  std::printf("  accepted %d, stored %d (%d distinct), failed requests %d: %s\n", accepted.load(), stored, distinct,
              failures.load(), ok ? "every accepted submission exactly once" : "MISMATCH");
  return ok;
}

void TablesReusedAndNew(int port) {
  Latencies reused, fresh;
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  std::vector<double> a, b;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    Get(client, {{"action", "tables"}});
    a.push_back(Ms(t0));
  }
  for (int i = 0; i < 200; ++i) {
    // Each iteration builds a new client; the clock starts after that, so the connect made inside
    // Get is timed.
    httplib::Client once("127.0.0.1", port);
    auto t0 = Clock::now();
    Get(once, {{"action", "tables"}});
    b.push_back(Ms(t0));
  }
  reused.Add(a);
  fresh.Add(b);
  reused.Print("tables, kept-alive connection");
  fresh.Print("tables, new connection each");
}

// 300 clients connect at once and each sends "tables"; the time to be answered, from the start.
void Burst(int port) {
  Latencies answered;
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Threads read `start` only after they see `go`, and `go` is stored after `start` is set, so
  // every thread measures from the same instant.
  Clock::time_point start;
  for (int i = 0; i < 300; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(10);
      auto res = Get(client, {{"action", "tables"}});
      if (!res || res->status != 200) ++failures;
      // Failed requests are timed too, so n is always 300.
      answered.Add({Ms(start)});
    });
  }
  start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  answered.Print("burst of 300 connections: answered");
  if (failures > 0) std::printf("  (%d of the burst not answered)\n", failures.load());
}

// Four clients submit with passwords (a new account each time, so every one is hashed) for 3 s
// while a fifth asks for "tables".
void PasswordsBesideTables(int port) {
  std::atomic<bool> stop{false};
  std::atomic<int> submitted{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 4; ++c) {
    // Each name is new (client and iteration), so every submission creates an account and its
    // password is hashed. The GUID prefix 0x10000+c keeps these rows apart from MixedLoad's.
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      for (int n = 0; !stop.load(); ++n) {
        Get(client, {{"action", "submit"},
                     {"score", EncryptedScore(Guid(0x10000 + c, n), "acct" + std::to_string(c) + "_" + std::to_string(n), n, "pw")}});
        // Counts every request sent, whatever the answer.
        ++submitted;
      }
    });
  }
  Latencies tables;
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  std::vector<double> mine;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(3)) {
    auto t0 = Clock::now();
    Get(client, {{"action", "tables"}});
    mine.push_back(Ms(t0));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Submitters stop only after the tables loop ends; requests still in flight complete before the
  // join.
  stop = true;
  for (auto& t : threads) t.join();
  tables.Add(mine);
  tables.Print("tables beside password floods", seconds);
  // Divided by the tables loop's duration, not by the submitters' own.
  std::printf("  password submissions answered: %.0f per second\n", submitted.load() / seconds);
}

// Fills the database with `count` scores of mode "Arcade", created over the year before today.
void Fill(const std::string& db, int count) {
  sqlite3* handle = nullptr;
  // Called between the two service runs, so the service has no connection to the database during
  // the fill.
  sqlite3_open(db.c_str(), &handle);
  // One transaction for the whole fill, so the million inserts commit once.
  sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(handle,
                     "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                     "VALUES ('Demo', 'Arcade', ?, ?, '', ?, 'level=3', '1.0', ?)",
                     -1, &insert, nullptr);
  // Midnight UTC today, in seconds: integer division drops the time of day.
  int64_t today = static_cast<int64_t>(std::time(nullptr)) / 86400 * 86400;
  for (int i = 0; i < count; ++i) {
    std::string guid = Guid(0xfffff, static_cast<unsigned>(i));
    // Names repeat every 5000 rows, so many rows share each name.
    std::string name = "filler" + std::to_string(i % 5000);
    sqlite3_bind_text(insert, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    // Multiplicative hash of the index, spreading scores over 0–999999 out of insert order.
    sqlite3_bind_int(insert, 3, static_cast<int>((static_cast<uint64_t>(i) * 2654435761u) % 1000000));
    // From 1 s to just under 365 days before midnight; i=1 gives today − 7920.
    sqlite3_bind_int64(insert, 4, today - 1 - (static_cast<int64_t>(i) * 7919) % (365 * 86400));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
}

void AtSize(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(120);  // a slow list is measured, not cut off
  Latencies submit;
  std::vector<double> mine;
  for (int n = 0; n < 200; ++n) {
    auto t0 = Clock::now();
    // GUID prefix 0x20000 keeps these submissions distinct from the filled rows.
    Get(client, {{"action", "submit"}, {"score", EncryptedScore(Guid(0x20000, n), "sized", (n * 7919) % 1000000)}});
    mine.push_back(Ms(t0));
  }
  submit.Add(mine);
  submit.Print("submit");
  for (const char* table : {"alltime", "month", "week", "today"}) {
    Latencies list;
    std::vector<double> times;
    int failed = 0;
    for (int n = 0; n < 30; ++n) {
      auto t0 = Clock::now();
      auto res = Get(client, {{"action", "get"}, {"type", "Arcade"}, {"table", table}, {"numScores", "500"}});
      times.push_back(Ms(t0));
      if (!res || res->status != 200) ++failed;
    }
    // Failed lists stay in the latencies printed below.
    if (failed > 0) std::printf("  (%d of the lists below failed)\n", failed);
    list.Add(times);
    list.Print((std::string("get ") + table + ", 500 scores").c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> command;
  // Any arguments replace the default command whole; the first one is run as a path, since execv
  // does not search PATH.
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
  } else {
    // The built service as deploy/hiscore-server.conf.example runs it: behind a proxy on this
    // machine that names each player, whose connections the proxy itself limits.
    command = {TW_HISCORE_SERVER, "--trusted-proxy", "127.0.0.1", "--connections-per-address", "0"};
  }
  // mkdtemp fills in the X's, so the folder is new for each run.
  char folderTemplate[] = "/tmp/twload.XXXXXX";
  std::string folder = mkdtemp(folderTemplate);
  std::string db = folder + "/load.db";
  std::printf("service: %s (log in %s)\n", command[0].c_str(), folder.c_str());
  bool ok;
  {
    ServiceProcess service(command, folder);
    if (service.port == 0) {
      std::printf("the service did not start\n");
      return 1;
    }
    // Only this phase decides the exit status; the others only print.
    ok = MixedLoad(service.port, db);
    TablesReusedAndNew(service.port);
    Burst(service.port);
    PasswordsBesideTables(service.port);
  }
  auto filling = Clock::now();
  Fill(db, 1000000);
  std::printf("with 1,000,000 scores stored (filled in %.1f s):\n", Ms(filling) / 1000);
  {
    // Started again on the same folder and database, so it serves the million filled scores.
    ServiceProcess service(command, folder);
    if (service.port == 0) {
      std::printf("the service did not start\n");
      return 1;
    }
    AtSize(service.port);
  }
  std::string cleanup = "rm -rf " + folder;
  if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", folder.c_str());
  return ok ? 0 : 1;
}
