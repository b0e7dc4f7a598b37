// Attacks on a running service over loopback, as a table of cases. Each case starts the built
// hiscore-server on a fresh database, attacks it, and checks what must hold for that attack;
// then every case checks the same things: the service still answers, its memory grew by less
// than a bound, SIGTERM ends it with status 0 within a few seconds, its log holds no sanitizer
// report, and every submission it answered as accepted is in the database exactly once, with
// the score it was accepted with.
#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "service_process.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
// A stop gives what is under way about four seconds before the service exits; the rest is for a
// loaded machine.
const double kStopSeconds = 8;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using Score = ScoreToSend;

bool Has(const Response& r, const std::string& part) { return r.body.find(part) != std::string::npos; }
bool IsAccepted(const Response& r) {
  return r.answered && r.status == 200 && Has(r, "<hiscore") && !Has(r, "<message>") && !Has(r, "<protocolError>");
}
bool IsMessage(const Response& r) { return r.answered && r.status == 200 && Has(r, "<message>"); }

bool WellFormed(const std::string& text, std::string* why) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!ok) *why = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return ok;
}

// Sockets that send a request one byte every half second, from a given source address.
class SlowClients {
 public:
  SlowClients(int port, int count, const char* source) {
    for (int i = 0; i < count; ++i) {
      int s = Connect(port, source);
      if (s >= 0) mSockets.push_back(s);
    }
    mThread = std::thread([this] {
      const std::string request = "GET /go/hiscore?action=tables&game=Demo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      for (size_t i = 0; !mStop.load(); ++i) {
        for (int s : mSockets) send(s, &request[i % request.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int k = 0; k < 10 && !mStop.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~SlowClients() {
    mStop = true;
    mThread.join();
    for (int s : mSockets) close(s);
  }
  const std::vector<int>& sockets() const { return mSockets; }

 private:
  std::vector<int> mSockets;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// A connection that sends `head`, then `chunk` over and over (up to `most` bytes, within
// `seconds`) while watching for a response. Returns what came back; *sent counts the bytes and
// *ended says whether the service answered or closed the connection in that time. (A service
// that closes with the rest of a body unread resets the connection, and the reset can overtake
// its answer: an ending without an answer is an ending too.)
Response Flood(int port, const std::string& head, const std::string& chunk, size_t most, double seconds, size_t* sent,
               bool* ended) {
  *sent = 0;
  *ended = false;
  int s = Connect(port);
  if (s < 0) return Response();
  fcntl(s, F_SETFL, O_NONBLOCK);
  auto start = Clock::now();
  std::string pending = head;
  Response response;
  while (SecondsSince(start) < seconds) {
    pollfd p{s, static_cast<short>(POLLIN | (*sent < most ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      fcntl(s, F_SETFL, 0);
      response = ReadResponse(s, 5);
      *ended = true;
      break;
    }
    if (pending.empty()) pending = chunk;
    ssize_t n = send(s, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) {
      *ended = true;
      break;
    }
    if (n > 0) {
      *sent += static_cast<size_t>(n);
      pending.erase(0, static_cast<size_t>(n));
    }
  }
  close(s);
  return response;
}

// One case's service, its folder, and the submissions it accepted.
class Attack {
 public:
  Attack() {
    char folderTemplate[] = "/tmp/twattack.XXXXXX";
    folder = mkdtemp(folderTemplate);
    db = folder + "/scores.db";
    log = folder + "/service.log";
  }
  ~Attack() {
    service.Kill9();
    if (!mount.empty()) umount2(mount.c_str(), MNT_DETACH);
    std::string command = "rm -rf " + folder;
    if (std::system(command.c_str()) != 0) std::printf("could not remove %s\n", folder.c_str());
  }

  // A tmpfs of `size` at folder/tmpfs, with the database on it; false (with *why) when this
  // machine does not let the test mount one.
  bool MountTmpfs(const char* size, std::string* why) {
    std::string dir = folder + "/tmpfs";
    mkdir(dir.c_str(), 0755);
    std::string options = std::string("size=") + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      *why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
      return false;
    }
    mount = dir;
    db = dir + "/scores.db";
    return true;
  }

  bool Start() {
    if (!service.Start(db, log, args)) return false;
    if (baselineKb == 0) baselineKb = service.ResidentKb();
    return true;
  }
  int port() const { return service.port(); }

  Response Submit(const Score& f, const char* source = "127.0.0.1", double seconds = 20) {
    Response r = Request(port(), SubmitTarget(f), seconds, source);
    if (IsAccepted(r)) {
      std::lock_guard<std::mutex> lock(mutex);
      accepted[f.guid] = f.score;
    }
    return r;
  }
  Response Get(const std::string& query, double seconds = 20, const char* source = "127.0.0.1") {
    return Request(port(), "/go/hiscore?lang=en&ver=1.0&game=Demo&" + query, seconds, source);
  }
  std::string Log() const { return FileText(log); }
  // The log once it holds `part`, or after `seconds`: a request's line is written as it
  // completes, which can be just after its client has the reply.
  std::string LogOnceItHas(const std::string& part, double seconds = 5) const {
    auto start = Clock::now();
    std::string text = Log();
    while (text.find(part) == std::string::npos && SecondsSince(start) < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      text = Log();
    }
    return text;
  }

  // guid to (score, copies) of everything stored.
  std::map<std::string, std::pair<int, int>> Stored() const {
    std::map<std::string, std::pair<int, int>> stored;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      sqlite3_prepare_v2(handle, "SELECT guid, MIN(score), COUNT(*) FROM scores GROUP BY guid", -1, &query, nullptr);
      while (sqlite3_step(query) == SQLITE_ROW) {
        stored[reinterpret_cast<const char*>(sqlite3_column_text(query, 0))] = {sqlite3_column_int(query, 1),
                                                                                 sqlite3_column_int(query, 2)};
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(handle);
    return stored;
  }

  std::string folder, db, log, mount;
  std::vector<std::string> args;
  ServiceProcess service;
  long baselineKb = 0;
  std::mutex mutex;
  std::map<std::string, int> accepted;  // guid to the score accepted
};

struct AttackCase {
  const char* name;
  std::vector<std::string> args;  // settings beyond the defaults
  std::function<void(Attack&)> run;
};
void PrintTo(const AttackCase& c, std::ostream* out) { *out << c.name; }

// Submits `n` scores from `threads` threads at once, the guids from `first` on.
// Submits n scores from `threads` threads at once; `source(i)` is the address the i-th comes from.
void SubmitFromThreads(Attack& a, int threads, int n, int first, const std::function<std::string(int)>& source) {
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = t; i < n; i += threads) {
        std::string address = source(i);
        a.Submit(Score{GuidText(first + i), i}, address.c_str());
      }
    });
  }
  for (auto& t : running) t.join();
}

const AttackCase kCases[] = {
    // Storage faults: a refused write is a "message", never an acceptance, and it is logged.
    {"DiskFull", {}, [](Attack& a) {
       std::string why;
       if (!a.MountTmpfs("512k", &why)) GTEST_SKIP() << why;
       ASSERT_TRUE(a.Start());
       for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsAccepted(a.Submit({GuidText(i), i})));
       std::string filler = a.mount + "/filler";
       int f = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
       std::string block(4096, 'x');
       while (write(f, block.data(), block.size()) > 0) {
       }
       close(f);
       int refused = 0;
       for (int i = 100; i < 200; ++i) {
         Score s{GuidText(i), i};
         s.data = std::string(900, 'd');
         // Players of their own, each within the default limit a minute.
         std::string source = "127.0.2." + std::to_string(i % 4 + 1);
         Response r = a.Submit(s, source.c_str());
         ASSERT_TRUE(r.answered) << "submission " << i;
         if (IsMessage(r)) ++refused;
       }
       EXPECT_GT(refused, 0) << "the full disk refused nothing";
       EXPECT_NE(a.LogOnceItHas("storage error").find("storage error"), std::string::npos);
       unlink(filler.c_str());
       Response after = a.Submit({GuidText(999), 999});
       EXPECT_TRUE(IsAccepted(after)) << "not back once there is room: " << after.body << a.Log();
     }},
    {"WriteLockHeldByAnotherConnection", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       ASSERT_TRUE(IsAccepted(a.Submit({GuidText(1), 1})));
       sqlite3* other = nullptr;
       ASSERT_EQ(sqlite3_open(a.db.c_str(), &other), SQLITE_OK);
       ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
       std::vector<Response> replies(3);
       std::vector<std::thread> threads;
       for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { replies[i] = a.Submit({GuidText(10 + i), 10 + i}); });
       for (auto& t : threads) t.join();
       sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
       sqlite3_close(other);
       for (const Response& r : replies) EXPECT_TRUE(IsMessage(r)) << r.body;
       EXPECT_NE(a.LogOnceItHas("storage error").find("storage error"), std::string::npos);
       for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsAccepted(a.Submit({GuidText(10 + i), 10 + i}))) << "sent again";
     }},
    // Requests that must not cost memory.
    {"LargeBodies", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       std::vector<std::thread> threads;
       std::vector<Response> replies(4);
       std::vector<size_t> sent(4);
       bool ended[4] = {};
       for (int i = 0; i < 4; ++i) {
         threads.emplace_back([&, i] {
           std::string path = i % 2 ? "/nowhere" : "/go/hiscore?action=tables&game=Demo";
           replies[i] = Flood(a.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 268435456\r\n\r\n",
                              std::string(65536, '\0'), 268435456, 10, &sent[i], &ended[i]);
         });
       }
       for (auto& t : threads) t.join();
       for (int i = 0; i < 4; ++i) {
         EXPECT_TRUE(ended[i]) << "body " << i << " still taken after 10 s";
         EXPECT_LT(sent[i], 32u << 20) << "body " << i << " read on";
         if (replies[i].answered) {
           EXPECT_EQ(replies[i].status, i % 2 ? 404 : 413);
         }
       }
     }},
    {"RequestLineWithoutEnd", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       size_t sent = 0;
       bool ended = false;
       Response r = Flood(a.port(), "GET /go/hiscore?", std::string(65536, 'a'), 64 << 20, 10, &sent, &ended);
       EXPECT_TRUE(ended);
       EXPECT_LT(sent, 4u << 20) << "the service kept reading a request line";
       if (r.answered) {
         EXPECT_GE(r.status, 400);
       }
     }},
    // Clients that hold connections.
    {"SlowClientsWhileTablesIsAsked", {"--request-seconds", "3"}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       auto start = Clock::now();
       SlowClients slowA(a.port(), 30, "127.0.0.2"), slowB(a.port(), 30, "127.0.0.3");
       std::this_thread::sleep_for(std::chrono::milliseconds(500));
       for (int i = 0; i < 5; ++i) {
         auto asked = Clock::now();
         Response r = a.Get("action=tables", 3);
         EXPECT_TRUE(r.answered && Has(r, "<tables>")) << "tables " << i << " not answered within 3 s";
         EXPECT_LT(SecondsSince(asked), 3);
       }
       // The deadline closes every one of them, however they trickle.
       int open = 0;
       for (const SlowClients* slow : {&slowA, &slowB}) {
         for (int s : slow->sockets()) {
           if (!ClosedByPeer(s, std::max(0.1, 10 - SecondsSince(start)))) ++open;
         }
       }
       EXPECT_EQ(open, 0) << "slow connections still open 10 s after they started";
       EXPECT_NE(a.Log().find("no whole request within 3 s"), std::string::npos);
     }},
    {"ConnectionsPerAddress", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       std::vector<int> sockets;
       for (int i = 0; i < 40; ++i) sockets.push_back(Connect(a.port(), "127.0.0.4"));
       std::this_thread::sleep_for(std::chrono::milliseconds(500));
       int closed = 0;
       for (int s : sockets) {
         if (s < 0 || ClosedByPeer(s, 0.01)) ++closed;
       }
       EXPECT_GE(closed, 8) << "more than 32 connections kept from one address";
       Response r = a.Get("action=tables", 3, "127.0.0.5");
       EXPECT_TRUE(r.answered) << "another address not served";
       for (int s : sockets) close(s);
     }},
    {"SigtermWithSlowClientsAndAPasswordCheckUnderWay", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       SlowClients slow(a.port(), 20, "127.0.0.2");
       int s = Connect(a.port());
       ASSERT_GE(s, 0);
       // The connection is served first, so it is accepted before the stop.
       ASSERT_TRUE(SendAll(s, "GET /go/hiscore?game=Demo&action=tables HTTP/1.1\r\nHost: x\r\n\r\n"));
       ASSERT_TRUE(ReadResponse(s, 5).answered);
       Score newAccount{GuidText(7), 7, "zoe", "pass"};
       ASSERT_TRUE(SendAll(s, "GET " + SubmitTarget(newAccount) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
       std::this_thread::sleep_for(std::chrono::milliseconds(20));
       double took = 0;
       EXPECT_EQ(a.service.Stop(kStopSeconds, &took), 0);
       EXPECT_LT(took, kStopSeconds);
       Response r = ReadResponse(s, 1);
       close(s);
       EXPECT_TRUE(IsAccepted(r)) << "the submission under way was not finished: " << r.body << a.Log();
       if (IsAccepted(r)) a.accepted[newAccount.guid] = newAccount.score;
     }},
    // A hash cannot be cut short: the stop leaves it unanswered, so its client keeps the score.
    {"SigtermDuringAPasswordCheckTooLongToWaitFor", {"--password-iterations", "100000000"}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       int s = Connect(a.port());
       ASSERT_GE(s, 0);
       ASSERT_TRUE(SendAll(s, "GET " + SubmitTarget({GuidText(8), 8, "yan", "pass"}) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
       a.LogOnceItHas("listening");
       std::this_thread::sleep_for(std::chrono::milliseconds(300));
       double took = 0;
       EXPECT_EQ(a.service.Stop(kStopSeconds, &took), 0);
       EXPECT_LT(took, kStopSeconds);
       EXPECT_FALSE(ReadResponse(s, 1).answered) << "answered though the check never finished";
       close(s);
       EXPECT_NE(a.Log().find("1 requests unanswered"), std::string::npos) << a.Log();
     }},
    // Passwords.
    // Ten times the usual rounds, so that each hash takes a good fraction of a second: a list
    // that had to wait for hashing would take longer than the bound.
    {"PasswordFloodWhileTablesIsTimed", {"--password-iterations", "1000000"},
     [](Attack& a) {
       ASSERT_TRUE(a.Start());
       std::atomic<bool> stop{false};
       std::atomic<int> accepted{0};
       std::vector<std::thread> flood;
       for (int t = 0; t < 4; ++t) {
         flood.emplace_back([&, t] {
           std::string source = "127.0.1." + std::to_string(t + 1);
           for (int n = 0; !stop.load(); ++n) {
             Score s{GuidText(1000 * (t + 1) + n), n, "acct" + std::to_string(t) + "_" + std::to_string(n), "pw"};
             Response r = a.Submit(s, source.c_str());
             if (IsAccepted(r)) ++accepted;
           }
         });
       }
       double worst = 0;
       auto start = Clock::now();
       while (SecondsSince(start) < 2) {
         auto asked = Clock::now();
         Response tables = a.Get("action=tables", 5);
         Response list = a.Get("action=get&type=Easy&numScores=500", 5);
         worst = std::max(worst, SecondsSince(asked));
         EXPECT_TRUE(tables.answered && list.answered);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
       }
       stop = true;
       for (auto& t : flood) t.join();
       EXPECT_LT(worst, 1.5) << "tables and get took " << worst << " s beside the password flood";
       EXPECT_GT(accepted.load(), 0) << "no password submission went through";
     }},
    {"WrongPasswordGuesses", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       ASSERT_TRUE(IsAccepted(a.Submit({GuidText(1), 1, "ann", "secret"})));
       for (int i = 0; i < 5; ++i) {
         Response r = a.Submit({GuidText(10 + i), 1, "ann", "guess" + std::to_string(i)}, "127.0.0.7");
         EXPECT_TRUE(Has(r, "hiscore.error.invalidUsernameOrPassword")) << r.body;
       }
       EXPECT_TRUE(Has(a.Submit({GuidText(20), 1, "ann", "guess5"}, "127.0.0.7"), "Too many wrong passwords"));
       EXPECT_TRUE(Has(a.Submit({GuidText(21), 1, "ann", "secret"}, "127.0.0.8"), "Too many wrong passwords"))
           << "the account is not throttled";
       EXPECT_TRUE(IsAccepted(a.Submit({GuidText(22), 1, "bob", "other"}, "127.0.0.8")));
       std::string log = a.LogOnceItHas("wrong password for account ann");
       EXPECT_NE(log.find("wrong password for account ann"), std::string::npos);
       EXPECT_EQ(log.find("guess"), std::string::npos) << "a password reached the log";
     }},
    // What is stored and sent back.
    {"HostileNamesReadBackStrictly", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       const std::string names[] = {"bell\x07" "and\x01" "soh", "tab\tline\nfeed", "x]]>y", "<b>&amp;</b>",
                                    "quote\"apos'", "caf\xe9", "\xff\xfe\x80", "'; DROP TABLE scores; --",
                                    std::string(1023, 'n')};
       int n = 0;
       for (const std::string& name : names) {
         ++n;
         Score s{GuidText(n), n, name};
         s.data = name;
         EXPECT_TRUE(IsAccepted(a.Submit(s))) << "name " << n;
       }
       ++n;
       Score largest{GuidText(n), n, std::string(1023, 'N'), std::string(1023, 'p')};
       largest.data = std::string(1023, 'D');
       EXPECT_TRUE(IsAccepted(a.Submit(largest))) << "the largest submission the Xtra sends";
       ++n;
       Score tooLong{GuidText(n), n, std::string(1024, 'n')};
       EXPECT_TRUE(IsMessage(a.Submit(tooLong)));
       ++n;
       Score longMode{GuidText(n), n};
       longMode.type = std::string(65, 't');
       EXPECT_TRUE(IsMessage(a.Submit(longMode)));
       Response list = a.Get("action=get&type=Easy&numScores=500");
       std::string why;
       EXPECT_TRUE(WellFormed(list.body, &why)) << why;
       EXPECT_TRUE(Has(list, "name=\"bell?and?soh\""));
       EXPECT_TRUE(Has(list, "caf\xe9"));
       EXPECT_TRUE(Has(list, "&apos;; DROP TABLE scores; --"));
       EXPECT_EQ(a.Stored().size(), std::size(names) + 1);
       Response unknown = a.Get("action=tables&game=De%01mo%0A");
       EXPECT_TRUE(WellFormed(unknown.body, &why)) << why;
     }},
    {"SameGuidWithAnotherScore", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       EXPECT_TRUE(Has(a.Submit({GuidText(1), 50}), "rank=\"1\""));
       EXPECT_TRUE(Has(a.Submit({GuidText(1), 50}), "rank=\"1\"")) << "the same score sent again is accepted";
       Response other = a.Submit({GuidText(1), 5000});
       EXPECT_TRUE(IsMessage(other)) << other.body;
       auto stored = a.Stored();
       EXPECT_EQ(stored[GuidText(1)], std::make_pair(50, 1));
     }},
    {"HeadDoesNothing", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       Response head = Request(a.port(), SubmitTarget({GuidText(1), 1}), 5, "127.0.0.1", "HEAD");
       EXPECT_TRUE(head.answered);
       EXPECT_EQ(head.status, 200);
       EXPECT_TRUE(head.body.empty());
       EXPECT_TRUE(a.Stored().empty()) << "HEAD stored a score";
       EXPECT_TRUE(IsAccepted(a.Submit({GuidText(1), 1})));
     }},
    {"LogLinesCannotBeForged", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       a.Get("action=tables&game=Demo%0A2026-01-01T00:00:00Z%20forged");
       Request(a.port(), "/go/hiscore?x=%0D%0Aforged", 5, "127.0.0.1", "BREW");
       Request(a.port(), "/forged%0A\x01", 5);
       // Five lines: the new database, listening, and the three requests, each written as it completes.
       std::string text = a.Log();
       for (auto start = Clock::now(); std::count(text.begin(), text.end(), '\n') < 5 && SecondsSince(start) < 5;) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         text = a.Log();
       }
       std::istringstream log(text);
       std::string line;
       // Every line: a time stamp like 2026-12-13T17:24:52Z, a space, and no control character.
       const std::string shape = "dddd-dd-ddTdd:dd:ddZ ";
       int lines = 0;
       while (std::getline(log, line)) {
         ++lines;
         bool ok = line.size() > shape.size();
         for (size_t i = 0; ok && i < shape.size(); ++i) {
           ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
         }
         for (unsigned char c : line) ok = ok && c >= 0x20;
         EXPECT_TRUE(ok) << line;
       }
       EXPECT_GE(lines, 5);
     }},
    // Limits per address.
    {"SubmissionRateLimit", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       SubmitFromThreads(a, 4, 60, 0, [](int) { return std::string("127.0.0.9"); });
       EXPECT_EQ(a.accepted.size(), 60u);
       Response over = a.Submit({GuidText(100), 1}, "127.0.0.9");
       EXPECT_TRUE(Has(over, "Too many scores")) << over.body;
       EXPECT_TRUE(IsAccepted(a.Submit({GuidText(101), 1}, "127.0.0.10")));
     }},
    // Guesses sent at once: each check is counted before its hash runs, so no more than the
    // limit are checked, however many arrive together and from however many addresses.
    {"WrongPasswordsSentAtOnce", {"--password-iterations", "10000"}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       ASSERT_TRUE(IsAccepted(a.Submit({GuidText(1), 1, "ann", "secret"})));
       std::vector<std::thread> guesses;
       std::atomic<int> wrong{0}, limited{0};
       for (int i = 0; i < 40; ++i) {
         guesses.emplace_back([&, i] {
           std::string source = "127.0.4." + std::to_string(i % 20 + 1);
           Response r = a.Submit({GuidText(100 + i), 1, "ann", "guess" + std::to_string(i)}, source.c_str());
           if (Has(r, "hiscore.error.invalidUsernameOrPassword")) ++wrong;
           if (Has(r, "Too many wrong passwords")) ++limited;
         });
       }
       for (auto& t : guesses) t.join();
       EXPECT_LE(wrong.load(), 5) << "more guesses checked than the limit";
       EXPECT_GE(wrong.load(), 1);
       EXPECT_EQ(wrong.load() + limited.load(), 40);
       // A right password is counted while it is checked, and taken back once it proves right.
       EXPECT_TRUE(IsAccepted(a.Submit({GuidText(200), 2, "bob", "pw"}, "127.0.4.100")));
       for (int i = 0; i < 6; ++i) {
         EXPECT_TRUE(IsAccepted(a.Submit({GuidText(201 + i), 2, "bob", "pw"}, "127.0.4.100"))) << "right password " << i;
       }
     }},
    // Slow readers of a large reply: the replies being sent are held to their budget and their
    // deadline, and the memory goes back once the readers are gone.
    {"SlowReadersOfALargeReply",
     {"--reply-memory-mb", "48", "--send-seconds", "4", "--store-seconds", "60"},
     [](Attack& a) {
       ASSERT_TRUE(a.Start());
       // 500 scores whose names and data are quotes, each written "&quot;" in a reply: about 4 MB.
       std::vector<std::thread> fill;
       for (int t = 0; t < 4; ++t) {
         fill.emplace_back([&, t] {
           for (int i = t; i < 500; i += 4) {
             Score s{GuidText(i), i, std::string(700, '"')};
             s.data = std::string(700, '"');
             // From ten addresses, each within the default limit of submissions a minute.
             std::string source = "127.0.6." + std::to_string(i % 10 + 1);
             a.Submit(s, source.c_str());
           }
         });
       }
       for (auto& t : fill) t.join();
       ASSERT_EQ(a.accepted.size(), 500u);
       Response one = a.Get("action=get&type=Easy&numScores=500", 30);
       ASSERT_TRUE(one.answered);
       ASSERT_GT(one.body.size(), 4000000u);
       long before = a.service.ResidentKb();
       // 300 readers that ask and then read nothing, from several addresses.
       std::vector<int> readers;
       const std::string ask = "GET /go/hiscore?lang=en&ver=1.0&game=Demo&action=get&type=Easy&numScores=500 "
                               "HTTP/1.1\r\nHost: x\r\n\r\n";
       for (int i = 0; i < 300; ++i) {
         std::string source = "127.0.5." + std::to_string(i % 30 + 1);
         int s = Connect(a.port(), source.c_str());
         if (s < 0) continue;
         int small = 4096;
         setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
         SendAll(s, ask);
         readers.push_back(s);
       }
       ASSERT_GE(readers.size(), 290u);
       // Every reader is answered: a whole reply for some, a short "busy" for the rest, and a
       // whole reply not taken within the send deadline is cut. (Held whole, the replies would
       // take 300 x 4 MB.) Each request's log line is written as it ends.
       auto ended = [&a] {
         std::string log = a.Log();
         size_t n = 0;
         for (size_t at = 0; (at = log.find("action=get", at)) != std::string::npos; ++at) ++n;
         return n;
       };
       for (auto start = Clock::now(); ended() < readers.size() + 1 && SecondsSince(start) < 60;) {
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
       }
       EXPECT_EQ(ended(), readers.size() + 1) << "readers not answered or cut within 60 s";
       std::string log = a.Log();
       EXPECT_NE(log.find("memory budget"), std::string::npos);
       EXPECT_NE(log.find("reply not taken within 4 s"), std::string::npos);
       // The budget, and the lists the eight store threads may be building at once (about 10 MB
       // each, a reply this size); without the budget it would be gigabytes.
       long held = a.service.PeakKb();
       EXPECT_LT(held - before, 160 * 1024) << "peak memory grew by " << held - before << " kB";
       // The memory goes back, while the readers' sockets are still open on this side.
       long after = a.service.ResidentKb();
       for (auto start = Clock::now(); after - before > 32 * 1024 && SecondsSince(start) < 10;) {
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         after = a.service.ResidentKb();
       }
#if !defined(__SANITIZE_ADDRESS__)
       // (Under the address sanitizer its own allocator keeps freed memory in caches of its own:
       // what is given back is the C library's allocator's doing, checked in the other builds.)
       EXPECT_LT(after - before, 32 * 1024) << "memory not given back: " << after - before << " kB more than before";
#endif
       std::printf("slow readers: resident %ld kB before, peak %ld kB, %ld kB once they were answered or cut\n", before,
                   held, after);
       for (int s : readers) close(s);
       a.baselineKb = held;  // the common check after the case measures growth from here
     }},
    // HEAD answers as GET would, without the body, and acts on nothing.
    {"HeadAnswersAsGet", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       ASSERT_TRUE(IsAccepted(a.Submit({GuidText(1), 10})));
       const char* targets[] = {"/", "/boards/Demo", "/boards/Nope", "/api/v1/games/Demo/scores",
                                "/api/v1/games/Demo/scores?offset=-1", "/api/v1/games/Nope/scores", "/nowhere"};
       for (const char* target : targets) {
         Response get = Request(a.port(), target, 10);
         Response head = Request(a.port(), target, 10, "127.0.0.1", "HEAD");
         ASSERT_TRUE(get.answered && head.answered) << target;
         EXPECT_EQ(head.status, get.status) << target;
         EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << target;
         EXPECT_EQ(head.Header("ETag"), get.Header("ETag")) << target;
         EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size())) << target;
       }
       Response head = Request(a.port(), SubmitTarget({GuidText(2), 20}), 5, "127.0.0.1", "HEAD");
       EXPECT_EQ(head.status, 200);
       EXPECT_EQ(a.Stored().size(), 1u) << "HEAD stored a score";
     }},
    // The largest submission the Xtra can make within the stored limits, every character one
    // that the XML and the address escape, is read, not refused for its length.
    {"LargestEscapedSubmission", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       Score largest{GuidText(1), 1, std::string(1023, '"'), std::string(1023, '"')};
       largest.data = std::string(1023, '"');
       largest.type = std::string(64, '"');
       Response r = a.Submit(largest);
       EXPECT_TRUE(IsAccepted(r)) << r.status << " " << r.body.substr(0, 200);
     }},
    // What a client asks for is never echoed raw: no control byte reaches a page, and the API
    // pages no deeper than it says.
    {"AddressValuesOnThePages", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       ASSERT_TRUE(IsAccepted(a.Submit({GuidText(1), 10})));
       Response board = Request(a.port(), "/boards/Demo?mode=%01%1b%5B31m%7F%00x", 10);
       ASSERT_TRUE(board.answered);
       for (unsigned char c : board.body) {
         EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t' || c == '\r') << "byte " << int(c) << " on the page";
         if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') break;
       }
       EXPECT_EQ(Request(a.port(), "/api/v1/games/Demo/scores?offset=10000", 10).status, 200);
       Response deep = Request(a.port(), "/api/v1/games/Demo/scores?offset=10001", 10);
       EXPECT_EQ(deep.status, 400);
       EXPECT_TRUE(Has(deep, "10000")) << deep.body;
     }},
    // Behind a trusted proxy, the client the proxy names is the one limited and logged.
    {"TrustedProxyRange", {"--trusted-proxy", "127.0.6.0/24", "--submissions-per-minute", "2"}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       auto viaProxy = [&](const std::string& client, int n) {
         int s = Connect(a.port(), "127.0.6.9");
         SendAll(s, "GET " + SubmitTarget({GuidText(n), n}) + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.1.1.1, " +
                        client + "\r\nConnection: close\r\n\r\n");
         Response r = ReadResponse(s, 10);
         close(s);
         if (IsAccepted(r)) a.accepted[GuidText(n)] = n;
         return r;
       };
       EXPECT_TRUE(IsAccepted(viaProxy("203.0.113.7", 1)));
       EXPECT_TRUE(IsAccepted(viaProxy("203.0.113.7", 2)));
       EXPECT_TRUE(Has(viaProxy("203.0.113.7", 3), "Too many scores")) << "the named client is not the one limited";
       EXPECT_TRUE(IsAccepted(viaProxy("203.0.113.8", 4))) << "clients behind the proxy share one limit";
       EXPECT_NE(a.LogOnceItHas("client=203.0.113.8").find("127.0.6.9 GET /go/hiscore client=203.0.113.8"),
                 std::string::npos)
           << a.Log();
     }},
    // What held before, kept.
    {"ConcurrentCopiesOfOneSubmission", {}, [](Attack& a) {
       ASSERT_TRUE(a.Start());
       std::vector<std::thread> threads;
       std::atomic<int> accepted{0};
       // From eight addresses, so that the limit on connections per address does not turn any away.
       for (int i = 0; i < 64; ++i) {
         threads.emplace_back([&, i] {
           std::string source = "127.0.2." + std::to_string(i % 8 + 1);
           accepted += IsAccepted(a.Submit({GuidText(5), 5}, source.c_str()));
         });
       }
       for (auto& t : threads) t.join();
       EXPECT_EQ(accepted.load(), 64);
       EXPECT_EQ(a.Stored().size(), 1u);
     }},
    {"KillNineUnderLoad", {}, [](Attack& a) {
       for (int round = 0; round < 3; ++round) {
         ASSERT_TRUE(a.Start());
         std::thread killer([&] {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           a.service.Kill9();
         });
         // From 200 addresses, as many players would send them, each within the default limit.
         SubmitFromThreads(a, 4, 400, 10000 * round, [](int i) { return "127.0.3." + std::to_string(i % 200 + 1); });
         killer.join();
       }
       ASSERT_TRUE(a.Start());
     }},
};

class AttackTest : public ::testing::TestWithParam<AttackCase> {};

TEST_P(AttackTest, Holds) {
  const AttackCase& c = GetParam();
  Attack a;
  a.args = c.args;
  c.run(a);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  if (a.service.running()) {
    EXPECT_TRUE(a.Get("action=tables", 5).answered) << "the service no longer answers";
    long grown = a.service.PeakKb() - a.baselineKb;
    EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " kB";
    double took = 0;
    int status = a.service.Stop(kStopSeconds, &took);
    EXPECT_EQ(status, 0) << (status < 0 ? "SIGTERM did not end it in time" : "it did not exit cleanly") << "; its log:\n"
                         << a.Log();
    EXPECT_LT(took, kStopSeconds);
  }
  // In the sanitizer builds the service reports there, on its standard error.
  std::string log = a.Log();
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  auto stored = a.Stored();
  for (const auto& [guid, score] : a.accepted) {
    auto found = stored.find(guid);
    ASSERT_NE(found, stored.end()) << "accepted but not stored: " << guid;
    EXPECT_EQ(found->second, std::make_pair(score, 1)) << guid;
  }
}

INSTANTIATE_TEST_SUITE_P(Service, AttackTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AttackCase>& info) { return info.param.name; });

// Start-up: a database that cannot be written, or a setting that makes no sense, stops the
// service at once with a clear message; a new database is said to be new.
TEST(ServiceStartTest, RefusesWhatItCannotServe) {
  Attack a;
  struct Case {
    std::string db;
    std::vector<std::string> args;
    int status;  // 0: it starts
    const char* says;
  } cases[] = {
      {a.folder + "/missing/folder/scores.db", {}, 1, "cannot write the database"},
      {a.folder + "/new.db", {"--game", "Other="}, 2, "empty key"},
      {a.folder + "/new.db", {"--submissions-per-minute", "many"}, 2, "whole number"},
      // Proxies are numeric addresses or ranges: a name or a malformed address would never match.
      {a.folder + "/new.db", {"--trusted-proxy", "localhost"}, 2, "IP address or a CIDR range"},
      {a.folder + "/new.db", {"--trusted-proxy", "127.0.0.01"}, 2, "IP address or a CIDR range"},
      {a.folder + "/new.db", {"--trusted-proxy", "10.0.0.0/33"}, 2, "IP address or a CIDR range"},
      {a.folder + "/new.db", {"--trusted-proxy", "::1/"}, 2, "IP address or a CIDR range"},
      {a.folder + "/new.db", {}, 0, "created a new, empty database"},
      {a.folder + "/new.db", {"--trusted-proxy", "127.0.0.1/32", "--trusted-proxy", "fd00::/8"}, 0, "listening"},
  };
  for (const Case& c : cases) {
    std::string log = a.folder + "/start.log";
    unlink(log.c_str());
    ServiceProcess service;
    bool started = service.Start(c.db, log, c.args);
    EXPECT_EQ(started, c.status == 0) << c.says;
    if (started) {
      EXPECT_EQ(service.Stop(5), 0);
    } else {
      EXPECT_EQ(service.exitStatus(), c.status) << c.says;
    }
    EXPECT_NE(FileText(log).find(c.says), std::string::npos) << FileText(log);
  }
}

// A PostgreSQL address, however it is written, is never taken for a file name, and its password
// never reaches the output or a file name.
TEST(ServiceStartTest, DatabaseAddressesKeepTheirPassword) {
  Attack a;
  std::string port = "1";  // nothing listens on port 1 of the loopback
  struct Case {
    std::string db;
    int status;
    std::string says;
  } cases[] = {
      {"host=127.0.0.1 port=" + port + " user=hiscore password=S3CRETpw dbname=hiscore connect_timeout=2", 1,
       "postgresql://hiscore@127.0.0.1:" + port + "/hiscore"},
      {"postgresql://hiscore:S3C@RETpw@127.0.0.1:" + port + "/hiscore?connect_timeout=2", 2, "%40"},
      {"postgres://hiscore:S3CRETpw@127.0.0.1:" + port + "/hiscore?connect_timeout=2", 1,
       "postgresql://hiscore@127.0.0.1:" + port + "/hiscore"},
      {"host=127.0.0.1 password=S3CRETpw bogus", 2, "could not be read"},
      {"password=S3CRETpw", 1, "cannot write the database"},
      {"mysql://hiscore:S3CRETpw@127.0.0.1/hiscore", 2, "postgresql://"},
  };
  for (const Case& c : cases) {
    std::string log = a.folder + "/start.log";
    unlink(log.c_str());
    ServiceProcess service;
    EXPECT_FALSE(service.Start(c.db, log)) << c.db;
    EXPECT_EQ(service.exitStatus(), c.status) << c.db << ": " << FileText(log);
    std::string text = FileText(log);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find("RETpw"), std::string::npos) << "the password reached the output: " << text;
  }
  // Nothing was made in the working folder under any of those names.
  std::string listing;
  FILE* ls = popen("ls -A", "r");
  char line[512];
  while (ls != nullptr && std::fgets(line, sizeof line, ls) != nullptr) listing += line;
  if (ls != nullptr) pclose(ls);
  EXPECT_EQ(listing.find("RETpw"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("host="), std::string::npos) << listing;
}

TEST(ServiceStartTest, RefusesAReadOnlyDatabase) {
  Attack a;
  std::string why;
  if (!a.MountTmpfs("1m", &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(a.Start());
  ASSERT_EQ(a.service.Stop(5), 0);
  if (::mount(nullptr, a.mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "cannot remount the tmpfs read-only (" << std::strerror(errno) << ")";
  ServiceProcess again;
  EXPECT_FALSE(again.Start(a.db, a.log));
  EXPECT_EQ(again.exitStatus(), 1);
  EXPECT_NE(a.Log().find("cannot write the database"), std::string::npos) << a.Log();
}

}  // namespace
}  // namespace test
}  // namespace hiscore
