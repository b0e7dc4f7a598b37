// Reading the client's address from a request.
#include "http/client_address.h"

namespace hiscore {

bool FromTrustedProxy(const HttpRequest& request, const std::vector<AddressRange>& trustedProxies) {
  for (const AddressRange& proxy : trustedProxies) {
    // An empty proxy list trusts no connection.
    if (proxy.Contains(request.address)) return true;
  }
  return false;
}

std::string ClientAddressOf(const HttpRequest& request, const std::vector<AddressRange>& trustedProxies) {
  // Without the header, or from an untrusted connection, the answer is the connection's own
  // address.
  if (request.forwardedFor.empty() || !FromTrustedProxy(request, trustedProxies)) return request.address;
  size_t comma = request.forwardedFor.rfind(',');
  std::string last = request.forwardedFor.substr(comma == std::string::npos ? 0 : comma + 1);
  size_t a = last.find_first_not_of(' ');
  // Only spaces are trimmed; an entry made of nothing but spaces (a header ending in ",") falls
  // back to the connection's address.
  return a == std::string::npos ? request.address : last.substr(a, last.find_last_not_of(' ') - a + 1);
}

bool ClientAllowed(const HttpRequest& request, const std::vector<AddressRange>& allowed,
                   const std::vector<AddressRange>& trustedProxies) {
  // This is tested first, because ClientAddressOf would quietly fall back to the connection's
  // address for such a request.
  if (!request.forwardedFor.empty() && !FromTrustedProxy(request, trustedProxies)) return false;
  std::string client = ClientAddressOf(request, trustedProxies);
  for (const AddressRange& range : allowed) {
    // An empty allowed list refuses every client.
    if (range.Contains(client)) return true;
  }
  return false;
}

}  // namespace hiscore
