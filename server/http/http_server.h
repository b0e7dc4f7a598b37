// The service's HTTP layer on libmicrohttpd: a few event-driven threads serve every connection,
// so slow or idle clients hold only a little memory, never a thread. The paths it serves are
// answered for GET and HEAD (the handler is told which; the library sends a HEAD reply's headers
// only); the limits below keep any one client from exhausting the process, and a request being
// answered may finish on another thread (the handler responds later). Replies being sent are
// held to a budget of memory for the whole process and to a deadline per reply, so slow readers
// cannot pile up large replies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace hiscore {

struct HttpLimits {
  // Per connection: the request line and headers must fit, the largest score submission among
  // them (names, game data and password of 1023 bytes each, every byte escaped, then encrypted
  // and form-encoded: about 28 kB). The library maps memory this large lazily, so an idle
  // connection costs only the pages it touches.
  size_t connectionMemory = 64 * 1024;
  unsigned idleSeconds = 10;            // a connection with no traffic for this long is closed
  unsigned requestSeconds = 10;         // a request must arrive whole within this long
  unsigned connections = 1000;          // open at once, in all
  unsigned connectionsPerAddress = 32;  // open at once from one client address; 0: no limit
  int backlog = 1024;                   // connections waiting to be accepted
  unsigned threads = 4;                 // event threads
  size_t replyMemory = 64u << 20;       // bytes of replies being sent, in all; past it, large ones get `busy`
  unsigned sendSeconds = 60;            // a reply must be taken whole within this long
};

// Replies up to this size are always sent, so a refusal or a "busy" answer never waits for the
// reply budget.
const size_t kSmallReply = 64 * 1024;

struct HttpRequest {
  std::string address;                          // the client's, as text
  std::string path;                             // decoded, without the query
  std::multimap<std::string, std::string> query;  // the form fields, decoded
  std::string ifNoneMatch;                      // the If-None-Match header, "" when none
  std::string forwardedFor;                     // the X-Forwarded-For header, "" when none
  bool head = false;                            // HEAD: the reply's body is not sent
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "text/xml";
  std::vector<std::pair<std::string, std::string>> headers;  // more header lines
  std::string note;  // for the request's log line
};

// Marks a reply that no cache may keep, neither a proxy's between the client and the service nor
// the client's own: a refusal, or an answer that is only true now.
inline void KeepInNoCache(HttpResponse& response) { response.headers.push_back({"Cache-Control", "no-store"}); }

// Answers one request, exactly once, from any thread.
using HttpRespond = std::function<void(HttpResponse response)>;
using HttpHandler = std::function<void(const HttpRequest& request, HttpRespond respond)>;
// Whether a path is served at all (others are answered 404 without reaching the handler).
using HttpPaths = std::function<bool(const std::string& path)>;
// The small reply sent instead of a large one when the reply budget is spent.
using HttpBusy = std::function<HttpResponse(const std::string& path)>;
// Told of every request once it is done: its path (made safe for the log), the status sent and
// the seconds from its first line to the end of its reply. Called on an event thread: it must be
// quick and must not block.
using HttpCompleted = std::function<void(const std::string& path, int status, double seconds)>;

class HttpServer {
 public:
  // Serves GET of the paths `serves` accepts with `handler`. `summary` picks from a request's
  // fields what its log line shows (never a secret).
  HttpServer(HttpPaths serves, HttpLimits limits, HttpHandler handler,
             std::function<std::string(const HttpRequest&)> summary, HttpBusy busy = nullptr);
  ~HttpServer();  // Close()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Sets what is told of each completed request; before Start.
  void OnCompleted(HttpCompleted completed) { mCompleted = std::move(completed); }

  // Takes the address host:port (port 0: any free one), before anything else is made, so that a
  // service that cannot have its port stops before it makes a database. False with a reason.
  bool Listen(const std::string& host, int port, std::string* why);
  // Serves on the address Listen took. False with a reason when it cannot.
  bool Start(std::string* why);
  int port() const { return mPort; }

  // Stops accepting connections; those open are still served.
  void StopAccepting();
  // Waits until no request is being answered, at most `limit`; true when none is.
  bool WaitIdle(std::chrono::milliseconds limit);
  // Requests handed to the handler and not yet answered.
  int inFlight() const { return mInFlight.load(); }
  // Connections open now.
  int openConnections() const { return mOpenConnections.load(); }
  // Bytes of replies being sent now, and whether they have reached the budget (a handler can
  // then refuse a large reply before it builds one).
  size_t replyBytes() const { return mReplyBytes.load(); }
  // Spent: full, or too full for the last large reply, until a large one has gone.
  bool replyBudgetSpent() const { return mBudgetRefused.load() || mReplyBytes.load() >= mLimits.replyMemory; }
  // Closes every connection and ends the threads. Every request handed to the handler must have
  // been responded to.
  void Close();

  struct Connection;  // one open connection
  struct Request;     // one request on it
  friend struct HttpCallbacks;

 private:
  void CloseLateConnections();

  const HttpPaths mServes;
  const HttpLimits mLimits;
  const HttpHandler mHandler;
  const std::function<std::string(const HttpRequest&)> mSummary;
  const HttpBusy mBusy;
  HttpCompleted mCompleted;
  std::atomic<int> mOpenConnections{0};
  std::atomic<size_t> mReplyBytes{0};
  std::atomic<bool> mTrimWanted{false};
  std::atomic<bool> mBudgetRefused{false};
  MHD_Daemon* mDaemon = nullptr;
  int mListenSocket = -1;
  int mPort = 0;
  std::atomic<int> mInFlight{0};

  // The open connections, for the request deadline.
  std::mutex mConnectionsMutex;
  std::unordered_set<Connection*> mConnections;
  std::thread mDeadlineThread;
  std::mutex mStopMutex;
  std::condition_variable mStopWake;
  bool mStopping = false;
};

}  // namespace hiscore
