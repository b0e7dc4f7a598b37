// Who sent a request: the connection's address, or, when the connection comes from a trusted
// proxy, the client that proxy names in X-Forwarded-For.
#pragma once

#include <string>
#include <vector>

#include "base/address_range.h"
#include "http/http_server.h"

namespace hiscore {

// Whether the request's connection comes from one of `trustedProxies`.
bool FromTrustedProxy(const HttpRequest& request, const std::vector<AddressRange>& trustedProxies);

// The client's address: the connection's, or, from a trusted proxy, the last address the proxy
// put in X-Forwarded-For (the ones before it are the client's own say and are not believed).
std::string ClientAddressOf(const HttpRequest& request, const std::vector<AddressRange>& trustedProxies);

// Who may read what an operator's endpoint shows (/metrics): addresses in `allowed`, judged by
// the client's address as above. A request that names a client in X-Forwarded-For without
// coming from a trusted proxy is refused whatever its connection's address: it has come through
// a proxy the service was not told of, on behalf of a client it cannot know.
bool ClientAllowed(const HttpRequest& request, const std::vector<AddressRange>& allowed,
                   const std::vector<AddressRange>& trustedProxies);

}  // namespace hiscore
