// Who a request is from, and who may read /metrics: the connection's address, or behind a
// trusted proxy the client it names; a forwarded request from a proxy not trusted is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/client_address.h"
#include "settings.h"

namespace hiscore {
namespace {

// A text that does not parse records a test failure naming it, but its default-made range stays in
// the list.
std::vector<AddressRange> Ranges(std::initializer_list<const char*> texts) {
  std::vector<AddressRange> ranges;
  for (const char* text : texts) {
    ranges.emplace_back();
    EXPECT_TRUE(ranges.back().Parse(text)) << text;
  }
  return ranges;
}

TEST(ClientAddressTest, MetricsAccess) {
  // Only this one address is a trusted proxy, so a header from any other connection makes the
  // request a forwarded one that is refused.
  const std::vector<AddressRange> trusted = Ranges({"10.0.0.2"});
  const std::vector<AddressRange> operators = Ranges({"127.0.0.1", "192.168.5.0/24", "fd00::/8"});
  struct Case {
    const char* address;
    const char* forwardedFor;
    std::vector<AddressRange> allowed;
    bool expected;
    // Printed beside a failed expectation, so that the failing case can be found.
    const char* why;
  } cases[] = {
      {"127.0.0.1", "", LoopbackRanges(), true, "loopback by default"},
      {"127.0.0.9", "", LoopbackRanges(), true, "all of 127.0.0.0/8"},
      {"::1", "", LoopbackRanges(), true, "IPv6 loopback"},
      {"::ffff:127.0.0.1", "", LoopbackRanges(), true, "IPv4 loopback written as IPv6"},
      {"192.168.5.7", "", LoopbackRanges(), false, "not loopback"},
      {"192.168.5.7", "", operators, true, "in an allowed range"},
      {"192.168.6.7", "", operators, false, "outside the allowed range"},
      {"fd12::5", "", operators, true, "an IPv6 range"},
      {"127.0.0.1", "203.0.113.9", LoopbackRanges(), false, "forwarded by a proxy not trusted"},
      {"10.0.0.2", "203.0.113.9", LoopbackRanges(), false, "a trusted proxy's client outside"},
      {"10.0.0.2", "127.0.0.1", LoopbackRanges(), true, "a trusted proxy's client on loopback"},
      {"10.0.0.2", "127.0.0.1, 203.0.113.9", LoopbackRanges(), false, "the last address is the proxy's say"},
      {"10.0.0.2", "203.0.113.9, 192.168.5.1", operators, true, "earlier addresses are not believed"},
      {"10.0.0.2", "", LoopbackRanges(), false, "the trusted proxy itself, not allowed"},
      {"10.0.0.2", "not-an-address", operators, false, "a client that is no address"},
      {"127.0.0.1", "", {}, false, "nobody allowed"},
  };
  // Each case sets only the connection's address and its forwarded header, and checks the verdict
  // against that case's allowed ranges.
  for (const Case& c : cases) {
    HttpRequest request;
    request.address = c.address;
    request.forwardedFor = c.forwardedFor;
    EXPECT_EQ(ClientAllowed(request, c.allowed, trusted), c.expected) << c.why;
  }
}

TEST(ClientAddressTest, ClientOfARequest) {
  const std::vector<AddressRange> trusted = Ranges({"10.0.0.0/8"});
  struct Case {
    const char* address;
    const char* forwardedFor;
    // The expected client: the last address of the header, with spaces around it trimmed, or the
    // connection's own address when the header is blank or the proxy is not trusted.
    const char* client;
  } cases[] = {
      {"192.0.2.1", "", "192.0.2.1"},
      {"192.0.2.1", "198.51.100.1", "192.0.2.1"},  // not a trusted proxy: its header is ignored
      {"10.1.2.3", "198.51.100.1", "198.51.100.1"},
      {"10.1.2.3", "1.1.1.1,  198.51.100.1 ", "198.51.100.1"},
      {"10.1.2.3", " ", "10.1.2.3"},
  };
  // Each case is named by its address and header when it fails.
  for (const Case& c : cases) {
    HttpRequest request;
    request.address = c.address;
    request.forwardedFor = c.forwardedFor;
    EXPECT_EQ(ClientAddressOf(request, trusted), c.client) << c.address << " / " << c.forwardedFor;
  }
}

}  // namespace
}  // namespace hiscore
