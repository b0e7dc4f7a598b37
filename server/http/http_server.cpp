// The libmicrohttpd binding. Sections: the records kept per connection and per request; the
// library's callbacks (connection opened and closed, request line, request, request completed);
// starting and stopping; the request deadline.
#include "http_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace hiscore {
namespace {

using Clock = std::chrono::steady_clock;

std::string AddressText(const struct sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "-";
  if (address == nullptr) return text;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

std::string ClientAddress(struct MHD_Connection* connection) {
  const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return AddressText(info ? info->client_addr : nullptr);
}

}  // namespace

// One open connection. `phaseStart` is when the request now arriving began: the connection's
// start, or the end of the reply before it on a kept-alive connection.
struct HttpServer::Connection {
  int socket = -1;
  std::string address;
  Clock::time_point phaseStart = Clock::now();
  bool answering = false;  // a whole request has arrived and is being answered
  bool sending = false;    // its reply is being sent, since sendStart
  Clock::time_point sendStart;
  bool cut = false;        // closed by a deadline
};

// One request, from its request line to its completion.
struct HttpServer::Request {
  Connection* connection = nullptr;
  std::string path;     // for the log: the path without the query, made safe
  std::string method;
  std::string summary;  // for the log: the fields the summary picked
  Clock::time_point start = Clock::now();
  bool arrived = false;  // the headers have arrived
  bool started = false;  // the whole request has arrived and is being answered
  bool handled = false;  // handed to the service's handler (counted in mInFlight)
  bool queued = false;
  int status = 0;
  size_t bytes = 0;
  std::string note;

  // Shared with the thread that responds.
  std::mutex mutex;
  bool ready = false;
  bool suspended = false;
  HttpResponse answer;
};

struct HttpCallbacks {
  static void OnConnection(void* self, struct MHD_Connection* connection, void** slot,
                           enum MHD_ConnectionNotificationCode what) {
    auto* server = static_cast<HttpServer*>(self);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new HttpServer::Connection();
      const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      c->socket = info ? info->connect_fd : -1;
      c->address = ClientAddress(connection);
      *slot = c;
      ++server->mOpenConnections;
      std::lock_guard<std::mutex> lock(server->mConnectionsMutex);
      server->mConnections.insert(c);
    } else if (*slot != nullptr) {
      // Called before the library closes the socket, so the deadline thread, which shuts sockets
      // down only while holding this lock, never touches a descriptor number reused elsewhere.
      auto* c = static_cast<HttpServer::Connection*>(*slot);
      {
        std::lock_guard<std::mutex> lock(server->mConnectionsMutex);
        server->mConnections.erase(c);
      }
      --server->mOpenConnections;
      delete c;
      *slot = nullptr;
    }
  }

  static HttpServer::Connection* ConnectionOf(struct MHD_Connection* connection) {
    const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpServer::Connection*>(info->socket_context) : nullptr;
  }

  static void* OnRequestLine(void*, const char* uri, struct MHD_Connection* connection) {
    auto* r = new HttpServer::Request();
    r->connection = ConnectionOf(connection);
    std::string path = uri ? uri : "";
    r->path = LogValue(path.substr(0, path.find('?')), 100);
    return r;
  }

  // A reply's body, handed to the library without a copy and counted against the reply budget
  // until the library lets it go.
  struct Body {
    HttpServer* server;
    std::string bytes;
    static void Free(void* self) {
      auto* body = static_cast<Body*>(self);
      body->server->mReplyBytes -= body->bytes.size();
      if (body->bytes.size() > kSmallReply) {
        body->server->mTrimWanted = true;
        body->server->mBudgetRefused = false;  // room for another, perhaps
      }
      delete body;
    }
  };

  static void Queue(HttpServer* server, struct MHD_Connection* connection, HttpServer::Request* r,
                    HttpResponse answer) {
    size_t size = answer.body.size();
    if (size > kSmallReply && server->mReplyBytes.fetch_add(size) + size > server->mLimits.replyMemory) {
      server->mReplyBytes -= size;
      server->mBudgetRefused = true;
      if (server->mBusy) {
        std::string note = answer.note;
        answer = server->mBusy(r->path);
        answer.note = note + "; sent busy instead: replies being sent use the memory budget";
      } else {
        answer = HttpResponse();
        answer.status = 503;
        answer.contentType = "text/plain";
        answer.body = "busy\n";
        answer.note = "busy: replies being sent use the memory budget";
        KeepInNoCache(answer);
      }
      size = answer.body.size();
      server->mReplyBytes += size;
    } else if (size <= kSmallReply) {
      server->mReplyBytes += size;
    }
    auto* body = new Body{server, std::move(answer.body)};
    struct MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->bytes.size(), const_cast<char*>(body->bytes.data()), &Body::Free, body);
    if (response == nullptr) {
      Body::Free(body);
      return;  // out of memory: the library closes the connection
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    for (const auto& header : answer.headers) {
      MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    }
    MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
    MHD_destroy_response(response);
    r->queued = true;
    r->status = answer.status;
    r->bytes = size;
    r->note = answer.note;
    if (r->connection != nullptr) {
      std::lock_guard<std::mutex> lock(server->mConnectionsMutex);
      r->connection->sending = true;
      r->connection->sendStart = Clock::now();
    }
  }

  static void Queue(HttpServer* server, struct MHD_Connection* connection, HttpServer::Request* r, int status,
                    const std::string& body, const std::string& note) {
    HttpResponse answer;
    answer.status = status;
    answer.body = body;
    answer.contentType = "text/plain";
    answer.note = note;
    KeepInNoCache(answer);  // a refusal: the same request may be answered otherwise later
    Queue(server, connection, r, std::move(answer));
  }

  static enum MHD_Result CollectField(void* fields, enum MHD_ValueKind, const char* key, const char* value) {
    static_cast<std::multimap<std::string, std::string>*>(fields)->emplace(key ? key : "", value ? value : "");
    return MHD_YES;
  }

  // The library calls this once when the headers have arrived, then again once the request is
  // whole (and after a suspended request is resumed). A reply queued on the first call makes the
  // library close the connection afterwards, as it cannot tell what else the client will send:
  // that is what a refused body wants; every other reply waits for the second call, so the
  // connection can be kept alive.
  static enum MHD_Result OnAccess(void* self, struct MHD_Connection* connection, const char* url, const char* method,
                                  const char*, const char*, size_t* uploadSize, void** slot) {
    auto* server = static_cast<HttpServer*>(self);
    auto* r = static_cast<HttpServer::Request*>(*slot);
    if (r == nullptr) return MHD_NO;
    if (!r->arrived) {
      r->arrived = true;
      r->method = method;
      if (r->connection != nullptr) {
        std::lock_guard<std::mutex> lock(server->mConnectionsMutex);
        r->connection->answering = true;
      }
      const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      bool body = (length != nullptr && std::strcmp(length, "0") != 0) ||
                  MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
      if (body) {
        // Nothing here takes a body: refused before any of it is read.
        if (!server->mServes(url)) {
          Queue(server, connection, r, MHD_HTTP_NOT_FOUND, "not found\n", "no such path, body refused");
        } else {
          Queue(server, connection, r, MHD_HTTP_CONTENT_TOO_LARGE, "no body accepted\n", "body refused");
        }
      }
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;  // not reached: a request with a body was refused on the first call
      return MHD_YES;
    }
    if (r->started) {
      // Resumed: the handler has responded.
      std::lock_guard<std::mutex> lock(r->mutex);
      if (r->ready && !r->queued) Queue(server, connection, r, std::move(r->answer));
      return MHD_YES;
    }
    r->started = true;
    bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0, head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!server->mServes(url)) {
      Queue(server, connection, r, MHD_HTTP_NOT_FOUND, "not found\n", "no such path");
      return MHD_YES;
    }
    if (!get && !head) {
      Queue(server, connection, r, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n", "method not allowed");
      return MHD_YES;
    }
    HttpRequest request;
    request.address = r->connection ? r->connection->address : ClientAddress(connection);
    request.path = url;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectField, &request.query);
    const char* etag = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (etag != nullptr) request.ifNoneMatch = etag;
    const char* forwarded = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-For");
    if (forwarded != nullptr) request.forwardedFor = forwarded;
    request.head = head;
    r->summary = server->mSummary(request);
    r->handled = true;
    ++server->mInFlight;
    server->mHandler(request, [connection, r](HttpResponse answer) {
      bool resume;
      {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->answer = std::move(answer);
        r->ready = true;
        resume = r->suspended;
        r->suspended = false;
      }
      if (resume) MHD_resume_connection(connection);
    });
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->ready) {
      Queue(server, connection, r, std::move(r->answer));
    } else {
      MHD_suspend_connection(connection);
      r->suspended = true;
    }
    return MHD_YES;
  }

  static void OnCompleted(void* self, struct MHD_Connection* connection, void** slot,
                          enum MHD_RequestTerminationCode how) {
    auto* server = static_cast<HttpServer*>(self);
    auto* r = static_cast<HttpServer::Request*>(*slot);
    if (r == nullptr) return;
    *slot = nullptr;
    std::string address = r->connection ? r->connection->address : ClientAddress(connection);
    if (r->connection != nullptr) {
      std::lock_guard<std::mutex> lock(server->mConnectionsMutex);
      r->connection->answering = false;
      r->connection->sending = false;
      r->connection->phaseStart = Clock::now();
    }
    int status = r->status;
    if (!r->queued) {
      const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
      if (info != nullptr) status = static_cast<int>(info->http_status);
    }
    static const char* const kHow[] = {"", " (failed)", " (timed out)", " (server stopping)", " (read error)",
                                       " (client went away)"};
    double seconds = std::chrono::duration<double>(Clock::now() - r->start).count();
    std::string note = r->note.empty() ? "-" : r->note;
    if (how > 0 && how <= 5) note += kHow[how];
    RequestLogLine line;
    line.address = address;
    line.method = r->method.empty() ? "-" : LogValue(r->method, 10);
    line.path = r->path;
    line.summary = r->summary;
    line.status = status;
    line.bytes = r->bytes;
    line.milliseconds = seconds * 1000;
    line.note = note;
    LogRequest(line);
    if (server->mCompleted) server->mCompleted(r->path, status, seconds);
    if (r->handled) --server->mInFlight;
    delete r;
  }

  // The library ends the process on an internal fault; say why in the log first, where its own
  // message would otherwise go to a bare standard error.
  static void OnLibraryPanic(void*, const char* file, unsigned int line, const char* reason) {
    LogLine(std::string("http: fatal: ") + LogValue(reason ? reason : "-", 200) + " (" + (file ? file : "-") + ":" +
            std::to_string(line) + ")");
    std::abort();
  }

  static void OnLibraryMessage(void*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';  // one line, whatever the library quotes
    }
    LogLine("http: " + line);
  }
};

HttpServer::HttpServer(HttpPaths serves, HttpLimits limits, HttpHandler handler,
                       std::function<std::string(const HttpRequest&)> summary, HttpBusy busy)
    : mServes(std::move(serves)),
      mLimits(limits),
      mHandler(std::move(handler)),
      mSummary(std::move(summary)),
      mBusy(std::move(busy)) {}

HttpServer::~HttpServer() { Close(); }

bool HttpServer::Listen(const std::string& host, int port, std::string* why) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    *why = "cannot resolve " + host;
    return false;
  }
  mListenSocket = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  int on = 1;
  bool bound = mListenSocket >= 0 && setsockopt(mListenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
               bind(mListenSocket, found->ai_addr, found->ai_addrlen) == 0 && listen(mListenSocket, mLimits.backlog) == 0;
  freeaddrinfo(found);
  struct sockaddr_storage local {};
  socklen_t size = sizeof local;
  if (!bound || getsockname(mListenSocket, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    *why = std::string("cannot listen: ") + std::strerror(errno);
    if (mListenSocket >= 0) close(mListenSocket);
    mListenSocket = -1;
    return false;
  }
  mPort = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return true;
}

bool HttpServer::Start(std::string* why) {
  if (mListenSocket < 0) {
    *why = "not listening";
    return false;
  }

  MHD_set_panic_func(&HttpCallbacks::OnLibraryPanic, nullptr);
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  mDaemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &HttpCallbacks::OnAccess, this,
      MHD_OPTION_EXTERNAL_LOGGER, &HttpCallbacks::OnLibraryMessage, this,
      MHD_OPTION_LISTEN_SOCKET, mListenSocket,
      MHD_OPTION_THREAD_POOL_SIZE, mLimits.threads,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, mLimits.connectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, mLimits.idleSeconds,
      MHD_OPTION_CONNECTION_LIMIT, mLimits.connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, mLimits.connectionsPerAddress,
      MHD_OPTION_URI_LOG_CALLBACK, &HttpCallbacks::OnRequestLine, this,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpCallbacks::OnCompleted, this,
      MHD_OPTION_NOTIFY_CONNECTION, &HttpCallbacks::OnConnection, this,
      MHD_OPTION_END);
  if (mDaemon == nullptr) {
    *why = "the HTTP library did not start";
    close(mListenSocket);
    mListenSocket = -1;
    return false;
  }
  mDeadlineThread = std::thread([this] {
    std::unique_lock<std::mutex> lock(mStopMutex);
    auto lastTrim = Clock::now();
    while (!mStopWake.wait_for(lock, std::chrono::milliseconds(250), [this] { return mStopping; })) {
      CloseLateConnections();
      // A large reply is built from many small pieces on a store thread; once such replies are
      // gone, the pieces' pages are handed back to the system, at most once a second.
      if (mTrimWanted.load() && Clock::now() - lastTrim >= std::chrono::seconds(1)) {
        mTrimWanted = false;
        lastTrim = Clock::now();
        malloc_trim(0);
      }
    }
  });
  return true;
}

// The library's own time-out counts from the last byte moved, so a client that trickles one byte
// now and then would never be closed by it; this closes a connection whose request has not
// arrived whole within the request deadline, or whose reply has not been taken whole within the
// send deadline (a slow reader holding a large reply). shutdown() leaves the descriptor to the
// library, which sees the connection end and closes it in its own time.
void HttpServer::CloseLateConnections() {
  auto now = Clock::now();
  auto requestDeadline = now - std::chrono::seconds(mLimits.requestSeconds);
  auto sendDeadline = now - std::chrono::seconds(mLimits.sendSeconds);
  std::lock_guard<std::mutex> lock(mConnectionsMutex);
  for (Connection* c : mConnections) {
    if (c->cut || c->socket < 0) continue;
    std::string why;
    if (c->sending && c->sendStart <= sendDeadline) {
      why = "reply not taken within " + std::to_string(mLimits.sendSeconds) + " s";
    } else if (!c->answering && c->phaseStart <= requestDeadline) {
      why = "no whole request within " + std::to_string(mLimits.requestSeconds) + " s";
    } else {
      continue;
    }
    shutdown(c->socket, SHUT_RDWR);
    c->cut = true;
    LogLine(c->address + " - - closed: " + why);
  }
}

void HttpServer::StopAccepting() {
  if (mDaemon == nullptr || mListenSocket < 0) return;
  MHD_quiesce_daemon(mDaemon);
  close(mListenSocket);
  mListenSocket = -1;
}

bool HttpServer::WaitIdle(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (mInFlight.load() > 0) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void HttpServer::Close() {
  if (mDeadlineThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mStopMutex);
      mStopping = true;
    }
    mStopWake.notify_all();
    mDeadlineThread.join();
  }
  if (mDaemon != nullptr) {
    MHD_stop_daemon(mDaemon);
    mDaemon = nullptr;
  }
  if (mListenSocket >= 0) {
    close(mListenSocket);
    mListenSocket = -1;
  }
}

}  // namespace hiscore
