#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vusk::transport {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;        // the scheme's default when the URL names none
};
// The parts of an absolute http or https URL, or nullopt.
std::optional<URLParts> ParseURL(const std::string& url);

// Same scheme, host and port.
bool SameOrigin(const std::string& a, const std::string& b);

// The proxy the environment names for this URL (HTTPS_PROXY or HTTP_PROXY, lower-case forms
// too, less what NO_PROXY exempts); none for loopback hosts. Empty when none applies.
std::string ProxyFromEnvironment(const std::string& url);
// The same for a URL already parsed (a request's, parsed once for all it needs).
std::string ProxyFromEnvironment(const URLParts& u);

}  // namespace vusk::transport
