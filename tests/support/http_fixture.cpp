// A loopback HTTP server for the tests, on 127.0.0.1 only:
//   http_fixture --dir DIR [--https CERT KEY] [--port N]
// It writes the port it listens on to DIR/port and serves:
//   /empty, /small, /kib (1 KiB), /big (10 MiB in many chunks), /error (status 500, an HTML page),
//   /stall (accepts, never answers), /reset (closes the connection within the body),
//   /echo (the request target it received), /agent (the User-Agent header),
//   /peer-port (the client's port of the connection the request came on: two requests that
//   answer the same port came on one connection; with ?ms=N, after N milliseconds, at most 5000),
//   /go/hiscore (the contents of DIR/reply.xml, or the reply DIR/replies/N.xml for the N-th
//   request when that file exists; each request's target is appended to DIR/requests.log, and
//   with --key KEYTEXT a submitted "score" field is decrypted and logged too),
//   /to-small (a redirect to /small on this server), /to-http (a redirect to /small on the plain
//   listener below, whatever this server speaks).
// Beside it a plain listener, its port in DIR/raw-port, writes replies byte for byte as no server
// library would frame them: /cut-chunked (a chunked reply cut within its second chunk, then the
// connection closed), and for any other path the whole chunked reply "hello twlib".
// SIGTERM or SIGINT stops it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core/data_cipher.h"
#include "httplib.h"

namespace {

httplib::Server* gServer = nullptr;
std::atomic<bool> gStopping{false};

void Stop(int) {
  gStopping = true;
  if (gServer != nullptr) gServer->stop();
}

std::string ReadFile(const std::string& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = static_cast<bool>(in);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string gKey;
int gRawPort = 0;

// Sends all of `text`; false when the peer went away.
bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One connection of the plain listener: reads the request head, answers, closes.
void AnswerRaw(int fd) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  std::string status = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  if (head.compare(0, 17, "GET /cut-chunked ") == 0)
    SendAll(fd, status + "5\r\nhello\r\n100\r\n wor");
  else
    SendAll(fd, status + "5\r\nhello\r\n6\r\n twlib\r\n0\r\n\r\n");
  close(fd);
}

// Listens on a free loopback port for the plain replies; returns the port, or 0.
int StartRawListener() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return 0;
  }
  std::thread([fd] {
    for (;;) {
      int client = accept(fd, nullptr, nullptr);
      if (client >= 0) std::thread(AnswerRaw, client).detach();
    }
  }).detach();
  return ntohs(address.sin_port);
}

std::string DecryptSubmission(const std::string& text) {
  tw::DataCipher cipher{tw::Str(gKey.c_str())};
  int n = static_cast<int>(text.size());
  int size = cipher.Decrypt(text.data(), n, nullptr, 0, true);
  std::string plain(static_cast<size_t>(size), '\0');
  if (size > 0) cipher.Decrypt(text.data(), n, plain.data(), size, true);
  return plain;
}

void Serve(httplib::Server& server, const std::string& dir) {
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello twlib", "text/plain"); });
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    const size_t total = 10u << 20;
    res.set_content_provider(total, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
      std::string block(length < 65536 ? length : 65536, 'b');
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (offset + i) % 26);
      sink.write(block.data(), block.size());
      return true;
    });
  });
  server.Get("/kib", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(1024, 'k'), "text/plain"); });
  server.Get("/error", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
  });
  server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    while (!gStopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content("too late", "text/plain");
  });
  server.Get("/reset", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection is closed within the body
      std::string part(1000, 'r');
      sink.write(part.data(), part.size());
      return true;
    });
  });
  server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.target, "text/plain"); });
  server.Get("/peer-port", [](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5000, std::atoi(req.get_param_value("ms").c_str()))));
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  server.Get("/to-small", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/small"); });
  server.Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(gRawPort) + "/small");
  });
  server.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("User-Agent"), "text/plain");
  });
  // One reply that each kind of request takes for its own: categories, a score list and the rank
  // of a submission. For tests that share this fixture and must not write its reply file.
  server.Get("/fixed/hiscore", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<?xml version=\"1.0\"?><hiscore><tables><table table=all name=\"All time\"/>"
        "<table table=week name=\"This week\"/></tables><scores><score rank=1 score=900 name=Bob data=x ver=2/>"
        "<score rank=2 score=500 name=ann1 account=true/></scores><score rank=2/></hiscore>",
        "text/xml");
  });
  server.Get("/go/hiscore", [dir](const httplib::Request& req, httplib::Response& res) {
    static int count = 0;
    ++count;
    // DIR/mode.txt makes the service misbehave: "stall" (never answers), "reset" (closes within
    // the body), "huge" (100 MiB of words), "deep" (a million nested elements before the reply).
    bool hasMode = false;
    std::string mode = ReadFile(dir + "/mode.txt", &hasMode);
    if (mode == "stall") {
      while (!gStopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    if (mode == "reset") {
      res.set_content_provider(100000, "text/xml", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("<hiscore><tables>", 17);
        return true;
      });
      return;
    }
    if (mode == "huge") {
      res.set_content_provider(100u << 20, "text/xml", [](size_t, size_t length, httplib::DataSink& sink) {
        static const std::string words = [] {
          std::string w;
          while (w.size() < 65536) w += "word ";
          return w.substr(0, 65536);
        }();
        sink.write(words.data(), length < words.size() ? length : words.size());
        return true;
      });
      return;
    }
    if (mode == "deep") {
      std::string body = "<hiscore>";
      for (int i = 0; i < 1000000; ++i) body += "<x>";
      for (int i = 0; i < 1000000; ++i) body += "</x>";
      body += "<tables><table table=t name=Deep/></tables></hiscore>";
      res.set_content(body, "text/xml");
      return;
    }
    std::ofstream log(dir + "/requests.log", std::ios::app);
    // The encrypted submission differs at every run (it holds a new GUID): logged decrypted below.
    log << std::regex_replace(req.target, std::regex("score=[^&]*"), "score=(encrypted)") << "\n";
    if (!gKey.empty() && req.has_param("score"))
      // GUIDs are new at every run: the log shows that one was sent, not which.
      log << "score document:\n"
          << std::regex_replace(DecryptSubmission(req.get_param_value("score")), std::regex("\"[0-9a-f]{32}\""),
                                "\"(32 hexadecimal digits)\"")
          << "(end)\n";
    log.close();
    bool found = false;
    std::string body = ReadFile(dir + "/replies/" + std::to_string(count) + ".xml", &found);
    if (!found) body = ReadFile(dir + "/reply.xml", &found);
    res.set_content(body, "text/xml");
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  std::string cert, key;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (arg == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
    else if (arg == "--key" && i + 1 < argc) gKey = argv[++i];
    else if (arg == "--https" && i + 2 < argc) {
      cert = argv[++i];
      key = argv[++i];
    }
  }
  std::unique_ptr<httplib::Server> server;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (!cert.empty()) server.reset(new httplib::SSLServer(cert.c_str(), key.c_str()));
#endif
  if (!server) server.reset(new httplib::Server());
  gServer = server.get();
  // Clients keep their connections between requests, and each kept connection holds one of the
  // server's threads while it waits: enough threads for every test's kept connections beside
  // the stalled requests, and connections kept as long as a slow (sanitised) test run needs.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server->set_keep_alive_max_count(100000);
  server->set_keep_alive_timeout(120);
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  Serve(*server, dir);
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "http_fixture: cannot listen\n";
    return 1;
  }
  gRawPort = StartRawListener();
  if (gRawPort == 0) {
    std::cerr << "http_fixture: cannot listen for plain replies\n";
    return 1;
  }
  std::ofstream(dir + "/raw-port") << gRawPort << "\n";
  std::ofstream(dir + "/port.tmp") << port << "\n";
  std::rename((dir + "/port.tmp").c_str(), (dir + "/port").c_str());
  server->listen_after_bind();
  return 0;
}
