// The -listen address: TCP addresses are parsed and bound (inside a namespace with loopback
// only); unix addresses stop at the parse, since binding one creates and removes files at a
// path taken from the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "listener_posix.h"
#include "url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view addr(reinterpret_cast<const char*>(data), size);
  (void)vusk::IsSecureListenAddr(addr);
  if (addr.starts_with("unix")) {
    (void)vusk::ParseURL(addr);
    return 0;
  }
  auto [listener, err] = vusk::createListener(addr);
  if (listener) listener->Close();
  return 0;
}
