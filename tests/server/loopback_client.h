// A plain HTTP client on raw sockets for the service tests: ordinary requests, and the hostile
// ones no library would send (a body on GET, a request line without an end, one byte at a time).
#pragma once

#include <string>

namespace hiscore {
namespace test {

struct Response {
  bool answered = false;  // a whole response arrived in time
  int status = 0;
  std::string headers;  // the header lines, as they came
  std::string body;
  // A header's value ("" when absent), by its name in any case.
  std::string Header(const std::string& name) const;
};

// A TCP connection to 127.0.0.1:port from the loopback address `source` (any of 127.0.0.0/8,
// so that tests can play several clients); -1 when it cannot be made.
int Connect(int port, const char* source = "127.0.0.1");
// Sends all of it; false when the connection failed.
bool SendAll(int socket, const std::string& bytes);
// Reads one response (headers and a Content-Length body, none for a reply to HEAD) within
// `seconds`.
Response ReadResponse(int socket, double seconds, bool head = false);
// True when the peer has closed the connection (or reset it) within `seconds`.
bool ClosedByPeer(int socket, double seconds);

// One request on a connection of its own: `method` and `target` (path and query).
Response Request(int port, const std::string& target, double seconds = 10, const char* source = "127.0.0.1",
                 const std::string& method = "GET");

// The form encoding the Xtra applies to a field value, and a bit more: every byte that is not
// a letter or digit becomes %XX.
std::string UrlEncode(const std::string& value);

}  // namespace test
}  // namespace hiscore
