// The URLs of the storage requests that the backend's upload blueprints name, as the transport
// reads them for the origin and the proxy.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/transport/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vusk::transport;
  const std::string url(reinterpret_cast<const char*>(data), size);
  (void)ProxyFromEnvironment(url);
  auto parts = ParseURL(url);
  if (!parts) {
    if (SameOrigin(url, url)) std::abort();
    return 0;
  }
  if (parts->scheme != "http" && parts->scheme != "https") std::abort();
  if (parts->host.empty() || parts->port < 0 || parts->port > 65535) std::abort();
  for (char c : parts->host) {
    if (std::isupper(static_cast<unsigned char>(c))) std::abort();
  }
  if (!SameOrigin(url, url)) std::abort();
  return 0;
}
