// The -listen address: TCP addresses are parsed and bound (inside a namespace with loopback
// only); unix addresses stop at the parse, since binding one creates and removes files at a
// path taken from the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/misc/url.h"
#include "restapi/listener_posix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view addr(reinterpret_cast<const char*>(data), size);
  (void)vusk::restapi::IsSecureListenAddr(addr);
  if (addr.starts_with("unix")) {
    (void)vusk::misc::ParseURL(addr);
    return 0;
  }
  auto [listener, err] = vusk::restapi::createListener(addr);
  if (listener) listener->Close();
  return 0;
}
