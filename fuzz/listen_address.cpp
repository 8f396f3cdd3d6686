// The -listen address: TCP addresses are parsed and bound (inside a namespace with loopback
// only); unix addresses stop at the parse, since binding one creates and removes files at a
// path taken from the input. An address gives a listener or a failure with one of its known
// heads; a TCP listener has a real port, the one the address names when it names one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/urls/url.h"
#include "restapi/listener_posix.h"

namespace {

// The port the address names in its host part, or 0 when it names none (or 0).
int NamedPort(std::string_view addr) {
  auto [u, err] = vusk::urls::ParseURL(addr);
  if (err) std::abort();  // it bound, so it parsed
  const std::string_view host = u.host;
  const size_t colon = host.rfind(':');
  const size_t bracket = host.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && bracket > colon)) return 0;
  int port = 0;
  for (char c : host.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + (c - '0');
  }
  return port;
}

bool KnownFailure(std::string_view said) {
  for (std::string_view head : {"parse listen addr: ", "create tcp listener: ", "invalid listen addr: "})
    if (said.starts_with(head)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view addr(reinterpret_cast<const char*>(data), size);
  if (vusk::restapi::IsSecureListenAddr(addr) != addr.starts_with("https")) std::abort();
  if (addr.starts_with("unix")) {
    (void)vusk::urls::ParseURL(addr);
    return 0;
  }
  auto [listener, err] = vusk::restapi::createListener(addr);
  if ((listener != nullptr) == (err != nullptr)) std::abort();
  if (err) {
    const std::string said = err->Message();
    if (!KnownFailure(said)) std::abort();
    if (!addr.starts_with("http") && said != "invalid listen addr: " + std::string(addr)) std::abort();
    return 0;
  }
  if (listener->kind() != vusk::restapi::Listener::Kind::kTCP || listener->Port() == 0 ||
      !listener->Address().ends_with(":" + std::to_string(listener->Port()))) {
    std::abort();
  }
  if (const int named = NamedPort(addr); named != 0 && named != listener->Port()) std::abort();
  listener->Close();
  return 0;
}
