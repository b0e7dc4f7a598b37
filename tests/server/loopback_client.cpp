// The raw loopback HTTP client.
#include "loopback_client.h"

#include <cctype>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps at zero because poll treats a negative timeout as waiting forever; a deadline already
// past must make poll return at once.
int MillisecondsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

int Connect(int port, const char* source) {
  // Binds the local end to `source` before connecting, so the server sees the request coming from
  // that loopback address; on any failure the socket is closed and -1 returned.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a peer that has closed give an error here instead of SIGPIPE ending the
    // test process; send may write only part, hence the loop.
    ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string Response::Header(const std::string& name) const {
  // Both the wanted name and the header block get a leading "\r\n" and are lowercased, so the
  // match is case-insensitive, also finds the first line, and cannot hit the tail of a longer
  // name: "Type" looks for "\r\ntype:", which "\r\ncontent-type:" does not contain.
  std::string lower = "\r\n";
  for (char c : name + ":") lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string text = "\r\n";
  for (char c : headers) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = text.find(lower);
  if (at == std::string::npos) return "";
  size_t start = at + lower.size();
  size_t end = text.find("\r\n", start);
  // Offsets in `text` run two ahead of `headers` because of the added "\r\n", so the value is cut
  // from the original block at start - 2, keeping its case.
  std::string value = headers.substr(start - 2, end == std::string::npos ? std::string::npos : end - start);
  size_t a = value.find_first_not_of(' ');
  return a == std::string::npos ? "" : value.substr(a);
}

Response ReadResponse(int socket, double seconds, bool head) {
  Response response;
  auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  std::string data;
  size_t headerEnd = std::string::npos, length = 0;
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        // Headers are parsed once, when the blank line first arrives; a response without
        // Content-Length keeps length 0 and its body is taken as empty.
        std::sscanf(data.c_str(), "HTTP/1.%*d %d", &response.status);
        const char* field = strcasestr(data.c_str(), "\r\nContent-Length:");
        if (field != nullptr && field < data.c_str() + headerEnd && !head) {
          // 17 is the length of "\r\nContent-Length:"; a HEAD reply announces a length but sends
          // no body, so its length is ignored.
          length = std::strtoul(field + 17, nullptr, 10);
        }
        response.headers = data.substr(0, headerEnd);
        headerEnd += 4;
      }
    }
    // `answered` is set only once the whole announced body is in; a timeout or closed connection
    // before that returns it unset.
    if (headerEnd != std::string::npos && data.size() >= headerEnd + length) {
      response.answered = true;
      response.body = data.substr(headerEnd, length);
      return response;
    }
    pollfd p{socket, POLLIN, 0};
    if (poll(&p, 1, MillisecondsLeft(end)) <= 0) return response;
    char chunk[16384];
    ssize_t n = recv(socket, chunk, sizeof chunk, 0);
    if (n <= 0) return response;
    data.append(chunk, static_cast<size_t>(n));
  }
}

bool ClosedByPeer(int socket, double seconds) {
  auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    int ready = poll(&p, 1, MillisecondsLeft(end));
    if (ready <= 0) return false;
    char chunk[4096];
    // Data that arrives is read and dropped; only end of stream or a real error counts as closed,
    // and the deadline passing gives false.
    ssize_t n = recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

Response Request(int port, const std::string& target, double seconds, const char* source, const std::string& method) {
  int s = Connect(port, source);
  if (s < 0) return Response();
  Response response;
  // Each call opens its own connection and asks the server to close it after the reply.
  if (SendAll(s, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    response = ReadResponse(s, seconds, method == "HEAD");
  }
  close(s);
  return response;
}

std::string UrlEncode(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    // Every byte but ASCII letters and digits becomes %XX in upper-case hex: a space gives %20,
    // "-" gives %2D.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace test
}  // namespace hiscore
